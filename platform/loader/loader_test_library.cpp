// A small library for the loader's tests, loaded by its Windows name "LoaderTestLib.dll".
extern "C" {

__attribute__((visibility("default"))) int LoaderTestAdd(int a, int b) {
  return a + b;
}

// A data export, as some libraries export tables of function pointers.
__attribute__((visibility("default"))) extern const int LoaderTestTable[3];
const int LoaderTestTable[3] = {7, 11, 13};
}
