// winhost wmi: what a WMI query of the host answers, as a program of the host sees it.
//   winhost wmi query NAMESPACE WQL     e.g. winhost wmi query root\StandardCimv2 "SELECT * FROM
//   MSFT_NetLbfoTeam"
// Each instance is printed as NAME=VALUE lines (arrays as {a, b}, a null as (null)), instances apart by a
// blank line. The exit code is 0 when the query ran (even without instances), 1 when it failed.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/text.h"
#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/wmi/wbem.h"
#include "tools/winhost/command.h"

namespace {

using winhost::com::Bstr;
using winhost::com::ComPtr;

// A type outside the list prints its number instead of failing: an embedded object (VT_UNKNOWN,
// 13) gives (type 13).
std::string Scalar(const VARIANT& value) {
  switch (value.vt) {
    case VT_NULL:
    case VT_EMPTY:
      return "(null)";
    case VT_BSTR:
      // A null BSTR counts as an empty string, unlike VT_NULL, which prints as (null).
      return value.bstrVal == nullptr
                 ? std::string()
                 : winhost::WideToUtf8(std::u16string_view(value.bstrVal, SysStringLen(value.bstrVal)));
    case VT_BOOL:
      // VARIANT_TRUE is -1, not 1, so the test is against VARIANT_FALSE.
      return value.boolVal != VARIANT_FALSE ? "TRUE" : "FALSE";
    case VT_I1:
      // to_string has no char overload: the value widens to int, so 65 prints as "65" and not as
      // "A".
      return std::to_string(value.cVal);
    case VT_UI1:
      return std::to_string(value.bVal);
    case VT_I2:
      return std::to_string(value.iVal);
    case VT_UI2:
      return std::to_string(value.uiVal);
    case VT_I4:
    case VT_INT:
      return std::to_string(value.lVal);
    case VT_UI4:
    case VT_UINT:
      return std::to_string(value.ulVal);
    case VT_I8:
      return std::to_string(value.llVal);
    case VT_UI8:
      return std::to_string(value.ullVal);
    case VT_R4:
      return std::to_string(value.fltVal);
    case VT_R8:
      return std::to_string(value.dblVal);
    default:
      return "(type " + std::to_string(value.vt) + ")";
  }
}

std::string Text(const VARIANT& value) {
  if ((value.vt & VT_ARRAY) == 0) return Scalar(value);
  LONG low = 0, high = -1;
  if (value.parray == nullptr || FAILED(SafeArrayGetLBound(value.parray, 1, &low)) ||
      FAILED(SafeArrayGetUBound(value.parray, 1, &high)))
    return "{}";
  std::string text = "{";
  // The bounds are inclusive and need not start at 0. An empty array has its high bound one below
  // the low one, so the loop doesn't run and the text is {}; the elements 10 and 20 give {10, 20}.
  for (LONG i = low; i <= high; ++i) {
    VARIANT element;
    VariantInit(&element);
    element.vt = static_cast<VARTYPE>(value.vt & VT_TYPEMASK);
    // SafeArrayGetElement writes the bare element, not a VARIANT, so it gets an address inside the
    // union and vt is set by hand. A BSTR arrives as a copy, which VariantClear below frees.
    void* slot = &element.llVal;
    if (element.vt == VT_BSTR) slot = &element.bstrVal;
    // With VT_EMPTY a failed element prints as (null), and VariantClear has no string to free.
    if (FAILED(SafeArrayGetElement(value.parray, &i, slot))) element.vt = VT_EMPTY;
    text += (i == low ? "" : ", ") + Scalar(element);
    VariantClear(&element);
  }
  return text + "}";
}

int Fail(const char* step, HRESULT result) {
  std::fprintf(stderr, "winhost wmi query: %s failed (0x%08X)\n", step, static_cast<unsigned>(result));
  return 1;
}

int Query(const char* name_space, const char* wql) {
  HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // A failed CoInitializeEx must not be paired with CoUninitialize, so this path returns at once;
  // after a success the later failures only set exit_code and go on to the cleanup.
  if (FAILED(result)) return Fail("CoInitializeEx", result);
  int exit_code = 0;
  {
    // The inner block ends the life of the interface pointers before CoUninitialize, after which
    // COM objects must not be released.
    ComPtr<IWbemLocator> locator;
    ComPtr<IWbemServices> services;
    ComPtr<IEnumWbemClassObject> instances;
    const Bstr path(winhost::Utf8ToWide(name_space).c_str());
    const Bstr language(u"WQL");
    const Bstr text(winhost::Utf8ToWide(wql).c_str());
    // Each step needs the pointer the step before it filled in, so the chain stops at the first
    // failure and reports that step alone.
    if (FAILED(result = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                         locator.PutVoid()))) {
      exit_code = Fail("the WMI locator", result);
    } else if (FAILED(result = locator->ConnectServer(path.Get(), nullptr, nullptr, nullptr, 0, nullptr,
                                                      nullptr, services.Put()))) {
      exit_code = Fail("ConnectServer", result);
    } else if (FAILED(result = services->ExecQuery(language.Get(), text.Get(),
                                                   WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY,
                                                   nullptr, instances.Put()))) {
      exit_code = Fail("ExecQuery", result);
    } else {
      bool first = true;
      for (;;) {
        ComPtr<IWbemClassObject> instance;
        ULONG returned = 0;
        result = instances->Next(WBEM_INFINITE, 1, instance.Put(), &returned);
        // The query was started with WBEM_FLAG_RETURN_IMMEDIATELY, so an error in it may surface
        // only here. Instances printed before a failure stay printed, though the exit code is 1.
        if (FAILED(result)) {
          exit_code = Fail("Next", result);
          break;
        }
        // The end of the enumeration is a success code (WBEM_S_FALSE), which FAILED doesn't catch;
        // the count is what ends the loop.
        if (returned == 0) break;
        if (!first) std::printf("\n");
        first = false;
        SAFEARRAY* names = nullptr;
        if (FAILED(instance->GetNames(nullptr, 0, nullptr, &names)) || names == nullptr) continue;
        LONG low = 0, high = -1;
        SafeArrayGetLBound(names, 1, &low);
        SafeArrayGetUBound(names, 1, &high);
        for (LONG i = low; i <= high; ++i) {
          BSTR name = nullptr;
          // The element is a copy owned by this loop and freed below with SysFreeString;
          // SafeArrayDestroy frees the array's own strings.
          if (FAILED(SafeArrayGetElement(names, &i, &name)) || name == nullptr) continue;
          VARIANT value;
          VariantInit(&value);
          if (SUCCEEDED(instance->Get(name, 0, &value, nullptr, nullptr)))
            std::printf("%s=%s\n", winhost::WideToUtf8(std::u16string_view(name, SysStringLen(name))).c_str(),
                        Text(value).c_str());
          VariantClear(&value);
          SysFreeString(name);
        }
        SafeArrayDestroy(names);
      }
    }
  }
  CoUninitialize();
  return exit_code;
}

int RunWmi(int argc, char** argv) {
  if (winhost::tool::AsksForUsage(argc, argv)) {
    std::printf(
        "winhost wmi query NAMESPACE \"SELECT ... FROM CLASS [WHERE ...]\"\n\n"
        "  the instances the query gives, as NAME=VALUE lines, a blank line between instances\n");
    return 0;
  }
  // argv[0] is "wmi", so the query must be one argument: unquoted WQL splits into more words and
  // ends as a usage error.
  if (argc == 4 && std::strcmp(argv[1], "query") == 0) return Query(argv[2], argv[3]);
  std::fprintf(stderr, "winhost wmi: usage: wmi query NAMESPACE \"SELECT ... FROM ...\"\n");
  return winhost::tool::kUsageError;
}

}  // namespace

WINHOST_COMMAND(wmi, "Runs a WMI query on the host and shows the instances", RunWmi);
