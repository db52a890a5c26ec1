#include "korva/version.h"

namespace korva {

const char* version() { return KORVA_VERSION_STRING; }

}  // namespace korva
