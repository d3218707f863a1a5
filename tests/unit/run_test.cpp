// The run record: a fresh one per run, the end of a run, the quota, and where a document
// sits in the output document while it is retried.
#include "run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "init.h"
#include "test_support.h"

namespace {

using test_support::read_file;
using test_support::write_file;

class RunTest : public test_support::temp_dir_test {
 protected:
  void SetUp() override {
    temp_dir_test::SetUp();
    defaults();
    begin_run();
  }
  void TearDown() override {
    cleanup();
    temp_dir_test::TearDown();
  }
};

// A second run in one process must not see anything of the first.
TEST_F(RunTest, NextRunStartsFromDefaults) {
  testing::internal::CaptureStdout();
  setval("tries", "3");
  setval("reject", ".gif");
  setval("header", "A: b");
  setval("outputdocument", "out");
  setval("mirror", "on");
  testing::internal::GetCapturedStdout();
  FILE *fp = fopen("cleanup-out", "wb");
  ASSERT_NE(fp, nullptr);
  run.output.stream = stdio_file(fp);
  run.output.continued = 1;
  count_file(123);
  run.origin.set = true;
  run.recursion.ulist.emplace(run.recursion.texts.keep("http://h:80/"), -1);
  run.recursion.first_time = 0;
  cleanup();
  EXPECT_EQ(run.output.stream.get(), nullptr);
  EXPECT_EQ(run.output.continued, 0);
  EXPECT_EQ(run.downloaded, 0);
  EXPECT_EQ(run.numfiles, 0);
  EXPECT_FALSE(run.origin.set);
  EXPECT_TRUE(run.recursion.ulist.empty());
  EXPECT_EQ(run.recursion.first_time, 1);
  EXPECT_FALSE(opt.reject);
  EXPECT_FALSE(opt.header);
  EXPECT_FALSE(opt.outputdocument);
  initialize();
  EXPECT_EQ(opt.tries, 20);
  EXPECT_EQ(opt.recursive, 0);
  EXPECT_EQ(opt.reclevel, 5);
  EXPECT_EQ(opt.dirprefix, ".");
}

TEST_F(RunTest, QuotaIsExceededOnlyPastItsSize) {
  EXPECT_FALSE(quota_exceeded());
  count_file(5000);
  EXPECT_FALSE(quota_exceeded());  // no quota
  opt.quota = 5000;
  EXPECT_FALSE(quota_exceeded());
  count_file(1);
  EXPECT_TRUE(quota_exceeded());
  EXPECT_EQ(run.numfiles, 2);
  EXPECT_EQ(run.downloaded, 5001);
}

// One document written into an output file that already holds an earlier document: the
// retry of a body cut after 3 bytes continues at 3, and a server that sends the whole body
// again gets the stream cut back to where the document began.
TEST_F(RunTest, OutputDocumentIsCutBackToTheDocument) {
  write_file("out", "EARLIER|");
  run.output.stream = stdio_file(fopen("out", "ab"));
  run.output.regular = 1;
  output_doc_begin();
  EXPECT_EQ(output_doc_have(), 0);
  fputs("abc", run.output.stream.get());
  output_doc_written(3);
  EXPECT_EQ(output_doc_have(), 3);
  EXPECT_EQ(output_doc_rewind(3), 0);  // the server continues: nothing to cut
  EXPECT_EQ(output_doc_rewind(0), 0);  // the whole body again: cut back, nothing to skip
  fputs("abcdef", run.output.stream.get());
  output_doc_written(6);
  output_doc_end(false);
  run.output.stream.close();
  EXPECT_EQ(read_file("out"), "EARLIER|abcdef");
}

// A stream that cannot be cut back: what the document already put into it is skipped.
TEST_F(RunTest, UnseekableOutputSkipsWhatTheDocumentHas) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  run.output.stream = stdio_file(fdopen(fds[1], "wb"));
  output_doc_begin();
  EXPECT_EQ(output_doc_have(), 0);
  output_doc_written(5);
  EXPECT_EQ(output_doc_have(), 5);
  EXPECT_EQ(output_doc_rewind(2), 3);
  EXPECT_EQ(output_doc_rewind(5), 0);
  output_doc_end(false);
  run.output.stream.close();
  close(fds[0]);
}

// A continued output file is the start of the first document, and of the document a
// redirection leads to; after that, documents begin where the stream ends.
TEST_F(RunTest, ContinuedOutputFileHoldsTheFirstDocumentOnly) {
  write_file("out", "01234");
  run.output.stream = stdio_file(fopen("out", "ab"));
  run.output.regular = 1;
  run.output.continued = 1;
  output_doc_begin();
  EXPECT_EQ(output_doc_have(), 5);
  output_doc_end(true);
  EXPECT_EQ(run.output.continued, 1);
  output_doc_begin();
  EXPECT_EQ(output_doc_have(), 5);
  output_doc_end(false);
  EXPECT_EQ(run.output.continued, 0);
  output_doc_begin();
  EXPECT_EQ(output_doc_have(), 0);
  output_doc_end(false);
}

// A walk reads a document's links back from the output document: exactly the bytes of the
// last retrieval, and nothing when that retrieval put nothing there.
TEST_F(RunTest, LastDocumentIsReadBackFromTheOutputFile) {
  write_file("out", "");
  run.output.stream = stdio_file(fopen("out", "wb"));
  run.output.regular = 1;
  std::string text;
  output_doc_begin();
  fputs("first page", run.output.stream.get());
  output_doc_written(10);
  output_doc_end(false);
  ASSERT_TRUE(output_doc_text(&text));
  EXPECT_EQ(text, "first page");

  output_doc_forget();  // a retrieval that writes nothing (-nc found the file, say)
  EXPECT_FALSE(output_doc_text(&text));

  output_doc_begin();
  fputs("<a href=x>", run.output.stream.get());
  output_doc_written(10);
  output_doc_end(false);
  ASSERT_TRUE(output_doc_text(&text));
  EXPECT_EQ(text, "<a href=x>");
}

TEST_F(RunTest, UnreadableOutputGivesNoText) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  run.output.stream = stdio_file(fdopen(fds[1], "wb"));
  output_doc_begin();
  output_doc_written(5);
  std::string text;
  EXPECT_FALSE(output_doc_text(&text));
  run.output.stream.close();
  close(fds[0]);
}

// Kept texts stay where they are however many follow, long ones included.
TEST_F(RunTest, ArenaKeepsTextsInPlace) {
  text_arena arena;
  std::vector<std::pair<std::string_view, std::string>> kept;
  for (int i = 0; i < 5000; ++i) {
    std::string s = "http://h:80/page" + std::to_string(i) + std::string(i % 7 == 0 ? 20000 : i % 50, 'x');
    kept.emplace_back(arena.keep(s), s);
  }
  kept.emplace_back(arena.keep(""), "");
  for (const auto &[view, text] : kept) EXPECT_EQ(view, text);
}

}  // namespace
