/*
 * Parses the one accepted form of WMI event query into an EventQuery: select * from
 * __InstanceCreationEvent within 5 where TargetInstance isa 'Win32_Process', or the same with
 * __InstanceDeletionEvent. Split cuts the text into words, and ParseEventQuery then checks them by
 * position, so the form is always exactly ten words.
 */
#include "platform/wmi/event_query.h"

#include <vector>

#include "platform/wmi/repository.h"
#include "platform/wmi/wbem.h"

namespace winhost::wmi {

namespace {

bool IsSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Words separated by blanks; a quoted class name ('...') is one word with its quotes.
bool Split(std::u16string_view text, std::vector<std::u16string>& words) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (IsSpace(text[i])) {
      ++i;
      continue;
    }
    std::size_t start = i;
    if (text[i] == u'\'') {
      const std::size_t end = text.find(u'\'', i + 1);
      if (end == std::u16string_view::npos) return false;
      i = end + 1;
    } else {
      // A quote also ends a word, so isa'X' still gives two words.
      while (i < text.size() && !IsSpace(text[i]) && text[i] != u'\'')
        ++i;
    }
    words.emplace_back(text.substr(start, i - start));
    // Stops early on long input; more than ten words are refused anyway.
    if (words.size() > 16) return false;
  }
  return true;
}

}  // namespace

HRESULT ParseEventQuery(std::u16string_view text, EventQuery& query) {
  std::vector<std::u16string> words;
  if (!Split(text, words) || words.size() != 10) return WBEM_E_INVALID_QUERY;
  if (Fold(words[0]) != u"select" || words[1] != u"*" || Fold(words[2]) != u"from" ||
      Fold(words[4]) != u"within" || Fold(words[6]) != u"where" || Fold(words[7]) != u"targetinstance" ||
      Fold(words[8]) != u"isa")
    return WBEM_E_INVALID_QUERY;
  const std::u16string event_class = Fold(words[3]);
  EventQuery parsed;
  if (event_class == u"__instancecreationevent") {
    parsed.kind = EventQuery::Kind::kCreation;
  } else if (event_class == u"__instancedeletionevent") {
    parsed.kind = EventQuery::Kind::kDeletion;
  } else {
    return WBEM_E_INVALID_QUERY;
  }
  const std::u16string& within = words[5];
  // Five digits give at most 99999, so the sum below can't overflow.
  if (within.empty() || within.size() > 5) return WBEM_E_INVALID_QUERY;
  DWORD seconds = 0;
  for (char16_t c : within) {
    if (c < u'0' || c > u'9') return WBEM_E_INVALID_QUERY;
    seconds = seconds * 10 + static_cast<DWORD>(c - u'0');
  }
  if (seconds < 1 || seconds > 86400) return WBEM_E_INVALID_QUERY;
  parsed.within_seconds = seconds;
  const std::u16string& target = words[9];
  // Two quotes and at least one character between them; '' has size 2 and is refused.
  if (target.size() < 3 || target.front() != u'\'' || target.back() != u'\'') return WBEM_E_INVALID_QUERY;
  parsed.target_class = target.substr(1, target.size() - 2);
  if (parsed.target_class.empty()) return WBEM_E_INVALID_QUERY;
  // Written only after every check, so a refused query leaves the caller's object unchanged.
  query = std::move(parsed);
  return WBEM_S_NO_ERROR;
}

}  // namespace winhost::wmi
