# Sourced by the example checks (Linux and Windows): the folder tree that
# pack_folder packs, the member names it must give, and which exported names
# make up the library's public API.

# A tree with folders, two files of one name and an empty file, in ./tree.
make_example_tree() {
  rm -rf tree
  mkdir -p tree/art/cars tree/text
  printf 'abcdabcdabcdabcdabcdabcdabcd' > tree/art/cars/red.fsh
  printf 'a different file of the same name' > tree/text/red.fsh
  printf '' > tree/empty.txt
  printf 'art/cars/red.fsh\nempty.txt\ntext/red.fsh\n' > names.txt
}

# Fails, naming them, when the demangled names in file $1 hold any that is not
# the public API's, or when there are none; $2 names the library.
check_public_exports() {
  if grep -v -E '^korva::(Archive::|ConsoleLog::|quiet_log|is_refpack|refpack_is_whole_stream|refpack_decode|refpack_encode|version|error_name|error_message|error_codes|variant_name|archive_variants|parse_variant|archive_forms|form_name|parse_form|variant_has_form|level_name|parse_level|image_tool_name|refused_member_name|layout_of|problem_kind_name|excluded_by|look_at_file|left_out_kind_name|merge_stack|write_stack)' "$1"; then
    echo "$2 exports more than the public API (above)" >&2
    exit 1
  fi
  [ -s "$1" ]
}
