// The state of one engine run, apart from the settings, and the end of a run.
#include "run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "host.h"
#include "init.h"
#include "netrc.h"
#include "share.h"
#include "tls.h"

engine_run run;

namespace {

// Size of the output document stream as it stands, its buffer written out first.
long stream_size(FILE *fp) {
  fflush(fp);
  struct stat st;
  if (fstat(fileno(fp), &st) != 0) return -1;
  return static_cast<long>(st.st_size);
}

}  // namespace

std::string_view text_arena::keep(std::string_view s) {
  char *p;
  if (s.size() > BLOCK_SIZE / 4) {
    // A long text gets a block of its own, so the shared block keeps its free room.
    large_.push_back(std::make_unique<char[]>(s.size()));
    p = large_.back().get();
  } else {
    if (blocks_.empty() || BLOCK_SIZE - used_ < s.size()) {
      blocks_.push_back(std::make_unique<char[]>(BLOCK_SIZE));
      used_ = 0;
    }
    p = blocks_.back().get() + used_;
    used_ += s.size();
  }
  std::copy(s.begin(), s.end(), p);
  return {p, s.size()};
}

void text_arena::clear() {
  blocks_.clear();
  large_.clear();
  used_ = BLOCK_SIZE;
}

std::unique_ptr<kept_connection> connection_pool::take(const std::string &key) {
  for (size_t i = idle_.size(); i-- > 0;) {
    if (idle_[i].first != key) continue;
    std::unique_ptr<kept_connection> c = std::move(idle_[i].second);
    idle_.erase(idle_.begin() + static_cast<long>(i));
    if (c->usable()) return c;
  }
  return nullptr;
}

void connection_pool::put(const std::string &key, std::unique_ptr<kept_connection> c) {
  size_t same = 0;
  for (const auto &k : idle_) same += k.first == key;
  if (same >= PER_KEY) {
    auto it = std::find_if(idle_.begin(), idle_.end(), [&](const auto &k) { return k.first == key; });
    idle_.erase(it);
  }
  if (idle_.size() >= TOTAL) idle_.erase(idle_.begin());
  idle_.emplace_back(key, std::move(c));
}

void connection_pool::clear() { idle_.clear(); }

void begin_run() { run = engine_run(); }

void cleanup() {
  // Kept connections first: a TLS one needs the TLS library until it is closed.
  run.connections.clear();
  // The recursion state is part of the run record; the recursion unit sits above this one
  // and is not called from here.
  clean_hosts();
  free_netrc();
  tls_cleanup();
  begin_run();
  release_settings();
}

const std::string *local_name_holder(const std::string &name) {
  auto it = run.local_names.find(name);
  return it == run.local_names.end() ? nullptr : &it->second;
}

void hold_local_name(const std::string &name, const std::string &server) {
  run.local_names.try_emplace(name, server);
}

int quota_exceeded() { return opt.quota && run.downloaded > opt.quota; }

void note_write_failure() { run.write_failed = true; }

void count_file(long bytes) {
  ++run.numfiles;
  run.downloaded += bytes;
  publish_file_done(bytes);
}

std::string written_name(const std::string &local) {
  if (!run.output.stream) return local;
  return run.output.stream.get() == stdout ? std::string() : *opt.outputdocument;
}

void output_doc_begin() {
  output_doc_position &doc = run.output.doc;
  FILE *fp = run.output.stream.get();
  doc.active = fp != nullptr;
  doc.saved = false;
  if (!doc.active) return;
  doc.seekable = run.output.regular != 0;
  long size = doc.seekable ? stream_size(fp) : -1;
  if (size < 0) doc.seekable = false;
  // An output file that -c found holds the start of this document; a later document
  // begins where this one ends.
  doc.start = run.output.continued ? 0 : (doc.seekable ? size : 0);
  doc.written = (run.output.continued && doc.seekable) ? size : 0;
}

long output_doc_have() {
  output_doc_position &doc = run.output.doc;
  // What this document already put into the stream, and nothing else, is continued.
  long have = doc.written;
  if (doc.seekable) {
    long size = stream_size(run.output.stream.get());
    have = size >= doc.start ? size - doc.start : 0;
  }
  doc.have = have;
  doc.written = have;
  return have;
}

long output_doc_rewind(long restart_at) {
  output_doc_position &doc = run.output.doc;
  if (!doc.active || restart_at >= doc.have) return 0;
  // The whole document comes again although part of it is in the stream already.
  FILE *fp = run.output.stream.get();
  bool cut = false;
  if (doc.seekable) {
    fflush(fp);
    cut = ftruncate(fileno(fp), doc.start + restart_at) == 0 &&
          fseek(fp, doc.start + restart_at, SEEK_SET) == 0;
  }
  if (!cut) return doc.have - restart_at;
  doc.written = restart_at;
  return 0;
}

void output_doc_written(long received) {
  output_doc_position &doc = run.output.doc;
  if (!doc.active) return;
  doc.saved = true;
  if (received > doc.written) doc.written = received;
}

void output_doc_end(bool redirected) {
  run.output.doc.active = false;
  // The continued output file holds the start of one document only. A redirection has
  // not begun that document yet: the retrieval of its target continues the file.
  if (!redirected) run.output.continued = 0;
}

void output_doc_forget() { run.output.doc.saved = false; }

bool output_doc_range(int *fd, long *start, long *length) {
  const output_doc_position &doc = run.output.doc;
  FILE *fp = run.output.stream.get();
  if (!fp || !doc.saved || !run.output.regular) return false;
  long size = stream_size(fp);
  if (size < doc.start) return false;
  if (!run.output.reader) {
    // The stream itself was opened for writing only; the file is opened once more, as
    // itself whatever its name has become, to read what was written.
    std::string self = "/proc/self/fd/" + std::to_string(fileno(fp));
    run.output.reader = stdio_file(fopen(self.c_str(), "rb"));
    if (!run.output.reader) return false;
  }
  *fd = fileno(run.output.reader.get());
  *start = doc.start;
  *length = size - doc.start;
  return true;
}

bool output_doc_text(std::string *text) {
  int fd;
  long start, length;
  if (!output_doc_range(&fd, &start, &length)) return false;
  text->resize(static_cast<size_t>(length));
  size_t done = 0;
  while (done < text->size()) {
    ssize_t n = pread(fd, text->data() + done, text->size() - done,
                      static_cast<off_t>(start + static_cast<long>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}
