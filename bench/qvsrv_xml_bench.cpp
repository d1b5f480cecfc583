// libqvsrv's XML wrappers and component description: loading a generated 10 MB kpz_package (read,
// parse, root check) against `xmllint --noout` on the same file, xmllint's start-up subtracted by a run
// on an empty document (counter xmllint_per_ours: its net time over our best load); the parse alone
// in MB/s; and
// GetRevisionHistory over 10 000 and 20 000 revisions (the time should double).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "libqvsrv/component/component_xml.h"
#include "libqvsrv/util/xml.h"
#include "platform/testing/host_root.h"

namespace {

using Clock = std::chrono::steady_clock;

// One revision element with translated fixes and enhancements (two languages, notes in parts).
std::string Revision(int n) {
  const std::string number = std::to_string(n);
  return "    <revision>\n"
         "      <version type_of_change=\"" +
         std::to_string(n % 3) + "\" value=\"1." + number + "\" revision=\"" + number +
         "\"/>\n"
         "      <revision_fixes_xlate lang=\"de\"><revision_fixes_xlate_part>Behebt Fehler " +
         number +
         ".</revision_fixes_xlate_part></revision_fixes_xlate>\n"
         "      <revision_fixes_xlate lang=\"en\"><revision_fixes_xlate_part>Fixes a hang in the "
         "Brindle controller's start-up &amp; </revision_fixes_xlate_part><revision_fixes_xlate_part>its "
         "reset path (case " +
         number +
         ").</revision_fixes_xlate_part></revision_fixes_xlate>\n"
         "      <revision_enhancements_xlate lang=\"en\"><revision_enhancements_xlate_part><![CDATA[Faster "
         "boot <" +
         number + ">.]]></revision_enhancements_xlate_part></revision_enhancements_xlate>\n    </revision>\n";
}

std::string Package(int revisions, std::size_t at_least_bytes) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kpz_package>\n  <filename>kp100200.exe</filename>\n"
      "  <version value=\"1.2.3\" revision=\"4\"/>\n"
      "  <name><name_xlate lang=\"en\">Brindle Controller Firmware</name_xlate></name>\n"
      "  <revision_history>\n";
  int n = 0;
  while (n < revisions || text.size() < at_least_bytes)
    text += Revision(n++);
  text += "  </revision_history>\n</kpz_package>\n";
  return text;
}

// One host with the documents in C:\Bench for the whole run.
struct Files {
  winhost::testing::TempHostRoot root;
  std::string folder;
  std::size_t big_bytes = 0;
  Files() {
    folder = root.path() + "/drives/c/Bench";
    std::filesystem::create_directories(folder);
    const std::string big = Package(0, 10u << 20);
    big_bytes = big.size();
    std::ofstream(folder + "/kp_big.xml", std::ios::binary) << big;
    std::ofstream(folder + "/kp_empty.xml", std::ios::binary) << "<kpz_package/>\n";
    std::ofstream(folder + "/kp_10000.xml", std::ios::binary) << Package(10000, 0);
    std::ofstream(folder + "/kp_20000.xml", std::ios::binary) << Package(20000, 0);
  }
};

Files& Bench() {
  static Files files;
  return files;
}

double Seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

double XmlLintSeconds(const std::string& file) {
  const std::string command = "xmllint --noout '" + file + "'";
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return Seconds(Clock::now() - start);
}

// Our whole load of the 10 MB file: read (text mode), nesting check, parse, root check, and the
// object's end.

void BM_Load_10MB(benchmark::State& state) {
  Files& files = Bench();
  for (auto _ : state) {
    qvsrv::ComponentXML xml;
    if (!xml.Load(u"C:\\Bench\\kp_big.xml")) {
      state.SkipWithError("load failed");
      return;
    }
    benchmark::DoNotOptimize(xml.GetVersion());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files.big_bytes));
  state.counters["MB"] = static_cast<double>(files.big_bytes) / 1e6;
}
BENCHMARK(BM_Load_10MB)->Unit(benchmark::kMillisecond);

// BM_Load_10MB's work, the best of five, for the ratio.
double LoadSeconds() {
  static double best_seconds = 0;
  if (best_seconds > 0) return best_seconds;
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    qvsrv::ComponentXML xml;
    xml.Load(u"C:\\Bench\\kp_big.xml");
    benchmark::DoNotOptimize(xml.Length());
    best = std::min(best, Seconds(Clock::now() - start));
  }
  best_seconds = best;
  return best;
}

// xmllint --noout on the same file, less its run on an empty document (process start-up, the shell):
// the manual time is the net time; xmllint_per_ours is its ratio to our best load time.
void BM_XmlLint_10MB(benchmark::State& state) {
  Files& files = Bench();
  const double ours = LoadSeconds();
  double net = 0;
  for (auto _ : state) {
    const double full = XmlLintSeconds(files.folder + "/kp_big.xml");
    const double empty = XmlLintSeconds(files.folder + "/kp_empty.xml");
    if (full < 0 || empty < 0) {
      state.SkipWithError("xmllint failed (libxml2-utils)");
      return;
    }
    state.SetIterationTime(std::max(full - empty, 1e-9));
    net += full - empty;
  }
  const double mean = net / static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours * 1e3;
  state.counters["xmllint_per_ours"] = mean / ours;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files.big_bytes));
}
BENCHMARK(BM_XmlLint_10MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The parse alone, on a fresh copy of the text each time (the parser works in place).
void BM_ParseXml_10MB(benchmark::State& state) {
  Files& files = Bench();
  std::ifstream in(files.folder + "/kp_big.xml", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<char> copy(text.size() + 1);
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(text.begin(), text.end(), copy.begin());
    copy.back() = '\0';
    state.ResumeTiming();
    qvsrv::XmlDocument document;
    if (!document.ParseXml(copy.data())) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(document.root().name());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseXml_10MB)->Unit(benchmark::kMillisecond);

// GetRevisionHistory on a loaded description of N revisions.
void BM_GetRevisionHistory(benchmark::State& state) {
  Bench();
  const std::u16string path =
      u"C:\\Bench\\kp_" + std::u16string(state.range(0) == 10000 ? u"10000" : u"20000") + u".xml";
  qvsrv::ComponentXML xml;
  if (!xml.Load(path.c_str())) {
    state.SkipWithError("load failed");
    return;
  }
  std::size_t count = 0;
  for (auto _ : state) {
    const auto history = xml.GetRevisionHistory();
    count = history.size();
    benchmark::DoNotOptimize(history.data());
  }
  state.counters["revisions"] = static_cast<double>(count);
}
BENCHMARK(BM_GetRevisionHistory)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
