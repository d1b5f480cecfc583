// libFuzzer target: the WQL parser and matcher, and the event-query parser, on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/wmi/event_query.h"
#include "platform/wmi/wql.h"

// Pairs bytes into UTF-16 units, low byte first, and drops an odd last byte. Event parsing runs on
// the same text, whatever its outcome. Like is called directly when the root is a LIKE, with the
// whole input as its subject.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < size; i += 2)
    text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  winhost::wmi::EventQuery event_query;
  winhost::wmi::ParseEventQuery(text, event_query);
  winhost::wmi::Query query;
  if (FAILED(winhost::wmi::ParseQuery(text, query))) return 0;
  winhost::wmi::Instance instance;
  instance.class_name = query.class_name;
  winhost::wmi::Matches(query.where.get(), instance);
  if (query.where && query.where->kind == winhost::wmi::Condition::kLike) {
    winhost::wmi::Like(text, query.where->literal.text);
  }
  return 0;
}
