// The record layouts of the server traps the agent decodes: one row per layout, with the numbers that
// share it. Each pattern is the value's type, the compared name below tornel and the count of
// sub-identifiers skipped after it.
#include "agents/bexley/traps/server_traps.h"

namespace {

// An Integer varbind; 2 is the ASN.1 tag of INTEGER. The skipped sub-identifiers must be present
// but may hold other values: I({6, 2, 9, 3, 1, 1}, 2) takes tornel.6.2.9.3.1.1.7.3 as well as
// tornel.6.2.9.3.1.1.1.1, while tornel.6.2.9.3.1.1.7 is one short and does not match.
constexpr ServerVarBindPattern I(std::initializer_list<UINT> arcs, BYTE skipped) {
  return TornelPattern(2, arcs, skipped);
}
// An octet-string varbind, tag 4, with the same rule for its name. A skip of 0 makes the whole
// name compared, its last sub-identifier included.
constexpr ServerVarBindPattern S(std::initializer_list<UINT> arcs, BYTE skipped) {
  return TornelPattern(4, arcs, skipped);
}

// Copies both lists into the layout's own arrays, because the elements of an initializer_list do
// not outlive the expression that made them. kLayouts is constexpr, so this runs at compile time
// and a row with more entries than an array holds fails to build. The varbinds given here are the
// ones after the leading sysName and tornel.11.2.11.1.0, which no row lists.
constexpr ServerTrapLayout Layout(std::initializer_list<DWORD> numbers,
                                  std::initializer_list<ServerVarBindPattern> varbinds,
                                  bool writer_form = false) {
  ServerTrapLayout layout;
  for (DWORD number : numbers)
    layout.numbers[layout.number_count++] = number;
  // The order is kept because a pattern applies to the varbind at its own position in the record.
  for (const ServerVarBindPattern& varbind : varbinds)
    layout.varbinds[layout.varbind_count++] = varbind;
  layout.writer_form = writer_form;
  return layout;
}

constexpr bool kWriterForm = true;

// 1010's eight strings are matched on tornel.1.2.15.1 alone: their place in the record decides which
// column each value is sent as.
constexpr ServerVarBindPattern k1010Text = S({1, 2, 15, 1}, 3);
// The host-name field of the remote-management-board traps.
constexpr ServerVarBindPattern kBoardHost = S({11, 2, 10, 6, 0}, 0);
// Takes any one sub-identifier after tornel.11.2.10.6, so .0 and .1 both match; kBoardHost above
// insists on .0. Swapping the two changes which records a row accepts.
constexpr ServerVarBindPattern kBoardHostAny = S({11, 2, 10, 6}, 1);

// Row order matters: ServerTrapLayoutsOf returns matches in table order, so a number's plain row
// has to stand before its writer-form row. An empty varbind list means the trap carries only the
// two leading values. Both forms of a number need the same number of varbinds, as the known-trap
// table has one count for it: 1017 has five in each form, which with the two leading ones makes 7.
constexpr ServerTrapLayout kLayouts[] = {
    Layout({1010}, {I({1, 2, 15, 1, 1, 1}, 1), k1010Text, k1010Text, k1010Text, k1010Text, k1010Text,
                    k1010Text, k1010Text, k1010Text}),
    Layout({1015, 1016}, {I({1, 2, 23, 1, 1, 1}, 3), I({1, 2, 23, 1, 1, 2}, 3), I({1, 2, 23, 1, 1, 3}, 3),
                          I({1, 2, 23, 1, 1, 9}, 3), I({1, 2, 23, 1, 1, 10}, 3), S({6, 2, 9, 3, 1}, 3)}),
    Layout({1017}, {I({1, 2, 23, 1, 1, 1}, 3), I({1, 2, 23, 1, 1, 2}, 3), I({1, 2, 23, 1, 1, 3}, 3),
                    I({1, 2, 23, 1, 1, 8}, 3), S({6, 2, 9, 3, 1}, 3)}),
    Layout({1018}, {I({1, 2, 23, 1, 1, 1}, 3), I({1, 2, 23, 1, 1, 2}, 3), I({1, 2, 23, 1, 1, 3}, 3),
                    I({1, 2, 23, 1, 1, 13}, 3), S({6, 2, 9, 3, 1}, 3)}),
    Layout({1019, 1020}, {I({1, 2, 13, 2, 1, 1}, 3), I({1, 2, 13, 2, 1, 2}, 3), I({1, 2, 13, 2, 1, 3}, 3)}),
    Layout({6026, 6027, 6051, 6061, 6062, 6079, 6092, 6093, 6094, 6095, 6096, 6097, 6098}, {}),
    Layout({6032, 6054}, {I({6, 2, 9, 3, 1, 1}, 2)}),
    Layout({6033, 6034}, {I({6, 2, 9, 3, 1, 1}, 2), I({6, 2, 9, 3, 1, 2}, 2)}),
    Layout({6035, 6036, 6038, 6039}, {I({6, 2, 6, 7, 1, 1}, 2), I({6, 2, 6, 7, 1, 2}, 2)}),
    Layout({6037, 6055}, {I({6, 2, 6, 7, 1, 1}, 2)}),
    Layout({6041}, {I({6, 2, 6, 2}, 1), I({6, 2, 6, 8, 1, 1}, 2), I({6, 2, 6, 8, 1, 3}, 2)}),
    Layout({6042}, {I({6, 2, 6, 8, 1, 1}, 2), I({6, 2, 6, 8, 1, 3}, 2)}),
    Layout({6048, 6049, 6050, 6069},
           {I({6, 2, 9, 3, 1, 1}, 2), I({6, 2, 9, 3, 1, 2}, 2), I({6, 2, 9, 3, 1, 5}, 2),
            S({6, 2, 9, 3, 1, 10}, 2), S({6, 2, 9, 3, 1, 11}, 2), S({6, 2, 9, 3, 1, 12}, 2),
            S({6, 2, 9, 3, 1, 14}, 2), S({6, 2, 9, 3, 1, 16}, 2), S({2, 2, 4, 17}, 1)}),
    Layout({6070},
           {kBoardHost, I({6, 2, 17, 2, 1, 1}, 2), I({6, 2, 17, 2, 1, 2}, 2), I({6, 2, 17, 2, 1, 5}, 2),
            S({6, 2, 17, 2, 1, 8}, 2), S({6, 2, 17, 2, 1, 9}, 2), S({6, 2, 17, 2, 1, 11}, 2)}),
    Layout({6071}, {kBoardHost, I({6, 2, 17, 2, 1, 1}, 2), I({6, 2, 17, 2, 1, 2}, 2)}),
    Layout({6072}, {kBoardHost}),
    Layout({6073}, {kBoardHostAny, S({6, 2, 19, 1}, 1)}),
    // The fifth own varbind's name is compared whole, instance 0 included.
    Layout({6074},
           {kBoardHostAny, I({6, 2, 20, 2, 1, 1}, 1), I({6, 2, 20, 2, 1, 8}, 1), I({6, 2, 20, 2, 1, 4}, 1),
            S({6, 2, 20, 2, 1, 6, 0}, 0), I({6, 2, 20, 2, 1, 5}, 1), I({6, 2, 20, 2, 1, 7}, 1)}),
    Layout({6075},
           {kBoardHostAny, I({6, 2, 21, 2, 1, 1}, 1), I({6, 2, 21, 2, 1, 6}, 1), S({6, 2, 21, 2, 1, 5}, 1)}),
    Layout({6076, 6077, 6078, 6080, 6081, 6082, 6084, 6086, 6087, 6088, 6089, 6091},
           {I({6, 2, 22, 2, 1, 2}, 2), I({6, 2, 22, 2, 1, 1}, 2), S({6, 2, 22, 2, 1, 14}, 2),
            S({6, 2, 22, 2, 1, 15}, 2), S({6, 2, 22, 2, 1, 16}, 2), S({6, 2, 22, 2, 1, 17}, 2)}),
    Layout({6083, 6085, 6090}, {I({6, 2, 22, 2, 1, 2}, 2), I({6, 2, 22, 2, 1, 1}, 2)}),
    Layout({9003}, {I({9, 2, 2, 14}, 1)}),
    Layout({9005}, {I({9, 2, 2, 9}, 1)}),
    Layout({9024, 9025}, {I({9, 2, 2, 33}, 1)}),
    Layout({9026}, {S({9, 2, 7, 2}, 1)}),
    Layout({9027}, {I({9, 2, 2, 34}, 1)}),
    Layout({9028}, {I({9, 2, 2, 35}, 1), S({9, 2, 2, 36}, 1)}),

    // The forms the collection service writes these traps in, tried after the ones above: 1010 ends
    // with the Integer column 20; 1015 to 1018 end in tornel.1.2.23.1.1.11 +3, and 1017's column 8 is
    // a string. The emitted names stay the known-trap table's.
    Layout({1010},
           {I({1, 2, 15, 1, 1, 1}, 1), S({1, 2, 15, 1, 1, 5}, 1), S({1, 2, 15, 1, 1, 8}, 1),
            S({1, 2, 15, 1, 1, 9}, 1), S({1, 2, 15, 1, 1, 10}, 1), S({1, 2, 15, 1, 1, 11}, 1),
            S({1, 2, 15, 1, 1, 13}, 1), S({1, 2, 15, 1, 1, 15}, 1), I({1, 2, 15, 1, 1, 20}, 1)},
           kWriterForm),
    Layout({1015, 1016},
           {I({1, 2, 23, 1, 1, 1}, 3), I({1, 2, 23, 1, 1, 2}, 3), I({1, 2, 23, 1, 1, 3}, 3),
            I({1, 2, 23, 1, 1, 9}, 3), I({1, 2, 23, 1, 1, 10}, 3), S({1, 2, 23, 1, 1, 11}, 3)},
           kWriterForm),
    Layout({1017},
           {I({1, 2, 23, 1, 1, 1}, 3), I({1, 2, 23, 1, 1, 2}, 3), I({1, 2, 23, 1, 1, 3}, 3),
            S({1, 2, 23, 1, 1, 8}, 3), S({1, 2, 23, 1, 1, 11}, 3)},
           kWriterForm),
    Layout({1018},
           {I({1, 2, 23, 1, 1, 1}, 3), I({1, 2, 23, 1, 1, 2}, 3), I({1, 2, 23, 1, 1, 3}, 3),
            I({1, 2, 23, 1, 1, 13}, 3), S({1, 2, 23, 1, 1, 11}, 3)},
           kWriterForm),
};

// Sums the numbers of the plain rows only. The writer-form rows repeat 1010 and 1015 to 1018, so
// counting them too would give 69 instead of 64.
constexpr std::size_t DecodedNumbers() {
  std::size_t count = 0;
  for (const ServerTrapLayout& layout : kLayouts)
    if (!layout.writer_form) count += layout.number_count;
  return count;
}
// Adding or removing a trap number in a plain row breaks the build here until the total is changed
// with it.
static_assert(DecodedNumbers() == 64, "the agent decodes 64 trap numbers");

// Compares each pair of rows once, b starting after a, and objects only when both have the same
// form. 1010 therefore may stand in one plain and one writer-form row, but not in two plain ones.
constexpr bool NoNumberTwice() {
  for (std::size_t a = 0; a < std::size(kLayouts); ++a)
    for (std::size_t b = a + 1; b < std::size(kLayouts); ++b)
      for (BYTE i = 0; i < kLayouts[a].number_count; ++i)
        if (kLayouts[a].writer_form == kLayouts[b].writer_form && kLayouts[b].Has(kLayouts[a].numbers[i]))
          return false;
  return true;
}
static_assert(NoNumberTwice(), "a number has at most one layout of each form");

}  // namespace

// The span covers writer-form rows as well, so a number can turn up twice in a walk over it. It
// views a constant with static storage and stays valid for the life of the program.
std::span<const ServerTrapLayout> ServerTrapLayouts() {
  return kLayouts;
}

// Collects the rows for a number in table order, the plain form first. 6032 gives one row, 1010
// gives two, and 22001 gives a count of 0, which means there is no layout to decode it by. The
// pointers lead into kLayouts, so the caller must not free them.
ServerTrapLayoutChoice ServerTrapLayoutsOf(DWORD trap_number) {
  ServerTrapLayoutChoice choice;
  // The size check keeps the write inside the choice's array whatever the table holds;
  // NoNumberTwice already limits a number to one row per form, two in all.
  for (const ServerTrapLayout& layout : kLayouts)
    if (layout.Has(trap_number) && choice.count < choice.layouts.size())
      choice.layouts[choice.count++] = &layout;
  return choice;
}
