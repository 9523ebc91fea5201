/*
 * Checks the launch guard through two tables of inputs and expected answers, one for whole URLs
 * and one for paths or bare names. The two functions answer in opposite senses: true means refused
 * in the first table and allowed in the second.
 */
#include "features/open/local_launch_guard.h"

#include <gtest/gtest.h>

namespace lk {
namespace {

TEST(LocalLaunchGuard, BlocksUrlsThatAreNoPlainLaunchableFile) {
  const struct {
    QString url;
    bool blocked;
  } cases[] = {
      {"https://nas.example.test/h/abc?t=1#x", false},
      {"http://127.0.0.1:4100/h/tok/api/v1/files/1/content?handoff=a", false},
      {"file:///home/ana/report.PDF", false},
      {"file:///home/ana/scan.tif", false},
      {"file:///home/ana/.pdf", false},
      {"file:///home/ana/a.pdf%20%20..", false},
      {"file:///home/ana/My%20Report.pdf", false},
      {"file:///home/ana/setup.exe", true},
      {"file:///home/ana/a.pdf?q", true},
      {"file:///home/ana/a.pdf?", true},
      {"file:///home/ana/a.pdf#f", true},
      {"file://host/x.pdf", true},
      {"file://localhost/x.pdf", true},
      {"file:///home/ana/a%2Fb.pdf", true},
      {"file:///home/ana/a%2fb.pdf", true},
      {"file:///home/ana/evil%E2%80%AEfdp.exe", true},
      {QString::fromUtf8("file:///home/ana/evil\u202Efdp.exe"), true},
      {"file:///home/ana/evil%E2%80%AEtxt.pdf", true},
      {"file:///home/ana/a%3Ab.pdf", true},
      {"file:///home/ana/README", true},
      {"file:///home/ana/run.sh", true},
      {"file:///home/ana/a%00.pdf", true},
      // A decoded backslash splits too: the name judged is the part after it.
      {"file:///home/ana/report.pdf%5Csetup.exe", true},
      {"FILE:///home/ana/setup.exe", true},
      {"http://[::1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLaunchBlocked(c.url), c.blocked) << c.url.toStdString();
}

// Only the text after the last separator counts, so "/tmp/dir.pdf/run.sh" is judged by "sh".
// "archive." loses its dot and is left without an extension. U+2010 and U+2070 each lie one past
// the end of a refused range, U+200F and U+2069, and so pin those limits.
TEST(LocalLaunchGuard, JudgesTheLastPartOfAPath) {
  const struct {
    QString path;
    bool launchable;
  } cases[] = {
      {"/home/ana/report.pdf", true},
      {"report.PDF", true},
      {"a.pdf  ..", true},
      {"a.pdf...", true},
      {".pdf", true},
      {"photo.TIFF", true},
      {"notes.md", true},
      {"C:\\Users\\ana\\Downloads\\setup.exe", false},
      {"C:\\Users\\ana\\Downloads\\song.mp3", true},
      {"/tmp/dir.pdf/run.sh", false},
      {"README", false},
      {"Tool.app", false},
      {"go.command", false},
      {"archive.", false},
      {QString::fromUtf8("invoice\u202Efdp.txt"), false},
      {QString::fromUtf8("zero\u200Bwidth.txt"), false},
      {QString::fromUtf8("isolate\u2066.txt"), false},
      {QString::fromUtf8("bom\uFEFF.txt"), false},
      {QString::fromUtf8("del\u007F.txt"), false},
      {QString::fromUtf8("tab\t.txt"), false},
      {"a:b.txt", false},
      // Just outside the refused ranges.
      {QString::fromUtf8("dash\u2010.txt"), true},
      {QString::fromUtf8("space\u2070.txt"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(isLaunchableFileName(c.path), c.launchable) << c.path.toStdString();
}

}  // namespace
}  // namespace lk
