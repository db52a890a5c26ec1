// Handlers that later work replaces, one by one.
#include "app/handlers.h"
#include "base/console_log.h"

namespace korva {

namespace {
// The handlers below share this one ending: they ignore their arguments, open no archive and
// report failure. A run that did no work therefore gives its caller a failure code and can't be
// taken for a success.
int not_built() {
  console().message("not built yet\n");
  return ERR_FAILURE;
}
}  // namespace

int handle_list(const std::string&, const Args&) { return not_built(); }
int handle_find(const Args&) { return not_built(); }
int handle_extract(const std::string&, const Args&) { return not_built(); }
int handle_add(const std::string&, const Args&) { return not_built(); }
int handle_delete(const Args&) { return not_built(); }
int handle_create(const Args&) { return not_built(); }
int handle_convert(const std::string&, const Args&) { return not_built(); }
int handle_loose_files(const std::string&, const Args&) { return not_built(); }

}  // namespace korva
