/*
 * Checks the COM layer through its public functions: initialisation counts, process security,
 * object creation, counted strings and safe arrays. Apartment counts and security settings outlive
 * a test, so each test that initialises COM undoes it before it ends, and the later ones expect an
 * uninitialised thread at their start. A small probe class with a live-object counter shows
 * whether references are balanced.
 */
#include <thread>

#include <gtest/gtest.h>

#include "platform/com/bstr.h"
#include "platform/com/com.h"
#include "platform/com/com_object.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"

namespace {

TEST(ComInit, CountsPerThreadAndRefusesAModeChange) {
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  // The refused call does not count, which is why the total below is 2 and two CoUninitialize
  // calls bring it to 0.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
  EXPECT_EQ(winhost::com::ThreadInitCount(), 2);
  // Another thread has its own count.
  std::thread([] {
    EXPECT_EQ(winhost::com::ThreadInitCount(), 0);
    // The other model is accepted here because the model is kept per thread too.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    CoUninitialize();
  }).join();
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(winhost::com::ThreadInitCount(), 0);
  CoUninitialize();  // an extra uninitialisation is harmless
  // With the count back at 0 the thread may choose the other model. This would fail if the extra
  // call above had left the count at -1.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  CoUninitialize();
}

// Needs a process whose security is still unset. The first call is refused before it reaches the
// process-wide flag, so the second can still succeed.
TEST(ComInit, SecurityIsSetOncePerProcess) {
  EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                 RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr),
            CO_E_NOTINITIALIZED);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                 RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr),
            S_OK);
  EXPECT_EQ(winhost::com::ProcessImpersonationLevel(), RPC_C_IMP_LEVEL_IMPERSONATE);
  EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                 RPC_C_IMP_LEVEL_IDENTIFY, nullptr, EOAC_NONE, nullptr),
            RPC_E_TOO_LATE);
  // The late call asked for the identify level; the level from the successful call must survive
  // it.
  EXPECT_EQ(winhost::com::ProcessImpersonationLevel(), RPC_C_IMP_LEVEL_IMPERSONATE);
  CoUninitialize();
}

// A small class to create through CoCreateInstance.
constexpr CLSID kTestClsid = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
// Differs from the class id only in the last byte (9 against 8), so a comparison that stopped
// early would confuse the two.
constexpr IID kTestIid = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 9}};

class IProbe : public IUnknown {
 public:
  virtual int Value() = 0;

 protected:
  // Protected and not virtual: nobody can delete through the interface, and objects go away
  // through Release.
  ~IProbe() = default;
};

// Raised by the constructor and lowered by the destructor of Probe, so 0 means that no object
// leaked.
int g_live_probes = 0;

class Probe final : public winhost::com::ComObject<IProbe> {
 public:
  Probe() { ++g_live_probes; }
  ~Probe() override { --g_live_probes; }
  HRESULT QueryInterface(REFIID riid, void** object) override {
    // IUnknown is answered through IProbe as well, so both ids yield the same pointer.
    if (riid == IID_IUnknown || riid == kTestIid) return Answer<IProbe>(object);
    *object = nullptr;
    return E_NOINTERFACE;
  }
  int Value() override { return 42; }
};

TEST(ComCreate, FindsRegisteredClassesOnInitialisedThreads) {
  winhost::com::RegisterClassFactory(kTestClsid, [](REFIID riid, void** object) {
    // The local pointer holds the creation reference and QueryInterface adds the caller's. On
    // return the count falls from 2 to 1, or from 1 to 0 when the interface is refused, which
    // deletes the probe.
    auto probe = winhost::com::MakeComObject<Probe>();
    return probe->QueryInterface(riid, object);
  });
  void* object = nullptr;
  // Holds only while no thread of the process is in the multithreaded apartment, since one such
  // thread would let this one create objects.
  EXPECT_EQ(CoCreateInstance(kTestClsid, nullptr, CLSCTX_INPROC_SERVER, kTestIid, &object),
            CO_E_NOTINITIALIZED);
  EXPECT_EQ(object, nullptr);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  constexpr CLSID kUnknownClsid = {0x9, 0x9, 0x9, {9, 9, 9, 9, 9, 9, 9, 9}};
  EXPECT_EQ(CoCreateInstance(kUnknownClsid, nullptr, CLSCTX_INPROC_SERVER, kTestIid, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(kTestClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IClientSecurity, &object),
            E_NOINTERFACE);
  EXPECT_EQ(g_live_probes, 0);
  ASSERT_EQ(CoCreateInstance(kTestClsid, nullptr, CLSCTX_INPROC_SERVER, kTestIid, &object), S_OK);
  // Adopt takes over the reference that came with the object. The pointer constructor would add
  // another, and the live count would stay at 1 after Reset.
  auto probe = winhost::com::ComPtr<IProbe>::Adopt(static_cast<IProbe*>(object));
  EXPECT_EQ(probe->Value(), 42);
  // Without IClientSecurity there is no blanket to set.
  EXPECT_EQ(CoSetProxyBlanket(probe.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                              RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
            E_NOINTERFACE);
  probe.Reset();
  EXPECT_EQ(g_live_probes, 0);
  CoUninitialize();
}

TEST(Bstr, KeepsLengthAndEmbeddedNuls) {
  BSTR text = SysAllocString(u"Kion");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 4u);
  EXPECT_EQ(SysStringByteLen(text), 8u);
  EXPECT_EQ(std::u16string(text), u"Kion");
  SysFreeString(text);

  // The length has to come from the prefix here; a scan for the NUL would stop after one
  // character.
  const char16_t with_nul[] = {u'a', 0, u'b'};
  BSTR counted = SysAllocStringLen(with_nul, 3);
  EXPECT_EQ(SysStringLen(counted), 3u);
  EXPECT_EQ(counted[1], 0);
  EXPECT_EQ(counted[3], 0);  // terminated after the counted characters
  SysFreeString(counted);

  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST(SafeArray, BoundsElementsAndOwnership) {
  // Lower bound 1 and two elements make 1 and 2 the valid indices, so 0 and 3 are tried below as
  // the nearest ones outside.
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 1, 2);
  ASSERT_NE(array, nullptr);
  LONG low = 0, high = 0;
  EXPECT_EQ(SafeArrayGetLBound(array, 1, &low), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &high), S_OK);
  EXPECT_EQ(low, 1);
  EXPECT_EQ(high, 2);
  // Dimensions are numbered from 1 and the array has just one, so 2 is out of range.
  EXPECT_EQ(SafeArrayGetLBound(array, 2, &low), DISP_E_BADINDEX);
  winhost::com::Bstr first(u"one");
  LONG index = 1;
  EXPECT_EQ(SafeArrayPutElement(array, &index, first.Get()), S_OK);
  index = 3;
  EXPECT_EQ(SafeArrayPutElement(array, &index, first.Get()), DISP_E_BADINDEX);
  index = 0;
  EXPECT_EQ(SafeArrayPutElement(array, &index, first.Get()), DISP_E_BADINDEX);
  index = 1;
  BSTR copy = nullptr;
  EXPECT_EQ(SafeArrayGetElement(array, &index, &copy), S_OK);
  EXPECT_EQ(std::u16string(copy), u"one");
  // A different pointer proves that a copy was handed out, which this test then frees itself.
  EXPECT_NE(copy, first.Get());
  SysFreeString(copy);

  void* data = nullptr;
  EXPECT_EQ(SafeArrayAccessData(array, &data), S_OK);
  // SafeArrayAccessData holds a lock, so the destroy is refused and leaves the array usable for
  // the steps below.
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);

  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_BSTR;
  // From here the variant owns the array, so VariantClear destroys it and SafeArrayDestroy must
  // not be called as well.
  v.parray = array;
  VARIANT duplicate;
  VariantInit(&duplicate);
  ASSERT_EQ(VariantCopy(&duplicate, &v), S_OK);
  EXPECT_NE(duplicate.parray, array);
  EXPECT_EQ(VariantClear(&v), S_OK);  // destroys the array and its strings
  EXPECT_EQ(v.vt, VT_EMPTY);
  index = 1;
  // Reading from the duplicate after the source is cleared shows that the strings were copied, not
  // shared.
  EXPECT_EQ(SafeArrayGetElement(duplicate.parray, &index, &copy), S_OK);
  EXPECT_EQ(std::u16string(copy), u"one");
  SysFreeString(copy);
  VariantClear(&duplicate);

  // VT_NULL has no element size, so no array can hold it.
  EXPECT_EQ(SafeArrayCreateVector(VT_NULL, 0, 1), nullptr);
  // At 8 bytes each, at most 536870911 elements keep the byte size within 32 bits.
  EXPECT_EQ(SafeArrayCreateVector(VT_R8, 0, 0xFFFFFFFFu), nullptr);
}

}  // namespace
