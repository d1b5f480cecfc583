// A test "pelham.dll" that loads but has no function table.
extern "C" __attribute__((visibility("default"))) int NotTheFunctionTable() {
  return 0;
}
