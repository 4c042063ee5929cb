// Test helper: starts a recording into argv[1] and leaves main without
// stopping it, so the library's teardown at exit must write the file.
#include "record/kx_record_module.h"

int main(int argc, char** argv) {
  if (argc != 2 || !module::getKXRecordModule()->StartRecord(argv[1])) return 1;
  return 0;
}
