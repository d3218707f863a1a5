// The state of one engine run, apart from the settings: the output document, the counters
// and the quota, the origin of the command-line credentials, and the recursion state.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base.h"
#include "cookies.h"
#include "url.h"
#include "utils.h"
#include "vorn.h"

// Where the document being retrieved sits inside the output document stream, so that a
// retry never writes a byte of it twice. The protocol loops keep it through the
// output_doc_ functions below.
struct output_doc_position {
  bool active = false;    // a loop is writing one document into the stream
  bool seekable = false;  // a regular file that may be cut back to the document's start
  long start = 0;         // stream size when the document began
  long have = 0;          // bytes of this document in the stream before this attempt
  long written = 0;       // the same, tracked by count for streams that cannot be measured
  // The body of the last retrieval's document reached the stream, from start to the end of
  // the stream. Cleared when a retrieval starts, so it never describes an earlier document.
  bool saved = false;
};

// The single output document of -O, into which every document of the run is written.
struct output_document {
  stdio_file stream;  // the open stream; "-" is the standard output stream, never closed
  int continued = 0;  // -c found an existing regular file and the stream appends to it (the
                      // restart offset of the first document is then the stream's size)
  int regular = 0;    // the stream is a regular, seekable file (never for "-")
  stdio_file reader;  // the same file opened for reading, once documents are read back
  output_doc_position doc;
};

// The host and port a retrieval started from. While set, the --http-user and
// --http-passwd credentials are sent there only, never to a host a redirection leads to.
// A recursive walk pins it to the host and port of the URL it started from, so that no
// link, redirection or robots file of another host receives them.
struct credentials_origin {
  bool set = false;
  bool pinned = false;  // held by a walk: the retrievals inside it leave it alone
  std::string host;
  unsigned short port = 0;
  bool tls = false;  // https: the credentials never go out over plain http
};

// Texts kept for the whole run, stored end to end in large blocks. A view of a kept text
// stays valid until the arena is cleared, and a hundred thousand URLs cost little more
// than their bytes.
class text_arena {
 public:
  std::string_view keep(std::string_view s);
  void clear();

 private:
  static constexpr size_t BLOCK_SIZE = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;  // shared blocks; the last one is being filled
  std::vector<std::unique_ptr<char[]>> large_;   // one block for each long text
  size_t used_ = BLOCK_SIZE;  // bytes taken of the last shared block
};

// One document the walk saved, for link conversion.
struct saved_document {
  std::string_view url;    // the URL text it was retrieved under, after redirection
  std::string_view local;  // its local file
  bool removed = false;    // removed again (rejected, --delete-after): links to it stay absolute
};

// Asked by the dispatcher before it follows a redirection to url (absolute, as it would be
// retrieved next): 1 to follow it, 0 to end the retrieval there with RETRFAILED.
using redirect_filter = int (*)(const char *url);

// The recursive walk as the dispatcher's list retrieval starts it: the driver, which sits
// above both, hands it down, so that the dispatcher and the walk include each other one
// way only.
struct walk_entry {
  void (*reset)() = nullptr;
  retr_code (*retrieve)(const char *file, const char *this_url) = nullptr;
  // Retrieves a list of URLs (several at once); with quota, stops once the quota is passed.
  // Null: one after another, in the dispatcher.
  retr_code (*retrieve_list)(const std::vector<std::string> &urls, bool quota, int *count) = nullptr;
};

// What a recursive walk keeps for the whole run: the URLs considered, the robots rules of
// each host met, and the lists that link conversion needs at the end. Lookups are by hash,
// so their cost does not grow with the site.
struct recursion_state {
  int first_time = 1;          // the next recursive_retrieve starts a new walk
  long depth = 0;              // nesting level of the document being processed
  text_arena texts;            // the bytes of every URL and file name below
  // Every URL text the walk has considered (loaded, refused or already present), with the
  // index in urls_downloaded of the document saved under it, or -1.
  std::unordered_map<std::string_view, long> ulist;
  std::vector<saved_document> urls_downloaded;          // in order of retrieval
  std::unordered_map<std::string_view, long> by_local;  // newest document of each local file
  std::vector<std::string_view> urls_html;  // local files of the HTML documents, in order
  std::unordered_set<std::string_view> html_files;  // the same, for "listed already" and removal
  opt_string base_dir;         // with noparent, the directory of the start URL
  // Robots rules by "host:port" (lower case): fetched once per host and port in a run.
  std::unordered_map<std::string, string_list> robots;
  // Canonical names of the hosts met (realhost), so that each is looked up once.
  std::unordered_map<std::string, std::string> canonical_hosts;
  bool told_unreadable_output = false;  // the -O stream cannot be read back; said once
};

// A connection kept open for a later exchange with the same peer (an HTTP connection, an
// FTP control connection); the protocol that kept it knows what it is.
struct kept_connection {
  virtual ~kept_connection() = default;
  // Still worth a try: the peer has not closed it, nor sent anything unasked, while it waited.
  virtual bool usable() const = 0;
};

// The connections a run keeps between exchanges, by key (scheme, host, port, proxy, login:
// whatever must match for a connection to be reused). A connection is taken out for an
// exchange and put back only when it ended cleanly; what is left is closed at the end of
// the run. Bounded per key and in all: the oldest goes first.
class connection_pool {
 public:
  static constexpr size_t PER_KEY = 2;
  static constexpr size_t TOTAL = 16;

  // A kept connection for key that is still usable, or null. Stale ones met are closed.
  std::unique_ptr<kept_connection> take(const std::string &key);
  void put(const std::string &key, std::unique_ptr<kept_connection> c);
  // Closes every kept connection.
  void clear();
  size_t size() const { return idle_.size(); }

 private:
  std::vector<std::pair<std::string, std::unique_ptr<kept_connection>>> idle_;  // oldest first
};

// A file vorn itself reads (the startup file, the netrc file), as it stands on the disk
// when the run first asks: the places its name and the file it resolves to stand at (a
// directory and a last component each), and that file's identity when it exists.
struct program_file {
  struct place {
    dev_t dev;
    ino_t ino;
    std::string base;
  };
  std::string path;
  std::vector<place> places;
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

// A worker notes what its job does with cookies, for the engine to take in its turn: every
// Set-Cookie value with where it came from, and the Cookie value of its first request.
struct cookie_notes_of_job {
  bool on = false;
  std::vector<std::pair<cookie_url, std::string>> set;
  bool sent = false;
  std::string first_line;
};

struct engine_run {
  output_document output;
  std::optional<std::vector<program_file>> program_files;  // found on first use
  // The local file names chosen in this run, each with the server whose documents it is
  // for ("http://host", "ftp://host:port").
  std::unordered_map<std::string, std::string> local_names;
  long downloaded = 0;  // bytes retrieved in this run (summary, quota)
  long numfiles = 0;    // files retrieved in this run (summary)
  bool write_failed = false;  // a document could not be written (a full disk): the run fails
  credentials_origin origin;
  credentials_origin start_origin;  // where the last retrieval not inside a walk started
  recursion_state recursion;
  redirect_filter follow_redirect = nullptr;  // set by the walk around its retrievals
  walk_entry walk;                            // set by the driver
  connection_pool connections;                // kept HTTP connections and FTP sessions
  // More than one URL may be retrieved (a list, several on the command line, a walk): a
  // connection kept now may serve a later one.
  bool several_urls = false;
  cookie_jar cookies;  // what the servers of this run set, and the loaded cookies.txt
  cookie_notes_of_job cookie_notes;
};

// The run in progress. text_main starts each run with a fresh record and cleanup ends it,
// so a second run in one process starts exactly like the first.
extern engine_run run;

// A fresh record; an output document still open is closed (or flushed, for "-").
void begin_run();
// Ends a run: the host cache and the netrc list emptied, a fresh run record (the output
// document closed, the recursion state emptied), every text and list of the settings released.
void cleanup();

// The server this run chose the local file name for, or nullptr when it chose it for none.
const std::string *local_name_holder(const std::string &name);
// Notes that this run chose name for a document of server.
void hold_local_name(const std::string &name, const std::string &server);

// 1 when a quota is set and the bytes retrieved so far exceed it.
int quota_exceeded();
// A document could not be written where it was to go (FILEWRITEFAIL): whatever the walk
// it belongs to goes on to, the run ends with a failed status.
void note_write_failure();
// One file retrieved: counted, and its bytes added to the run's total.
void count_file(long bytes);
// The file a document goes to, as the window is told of it: the output document, or the
// local file; "" for the standard output.
std::string written_name(const std::string &local);

// The output document, for a protocol loop that retrieves one document into it.
// output_doc_begin notes where the document begins (at the start of the loop);
// output_doc_have gives the bytes of it in the stream at the start of an attempt (the offset
// to continue from); output_doc_rewind, called with the offset the server's body starts
// at, cuts the stream back to it where it can and otherwise returns the count of bytes to
// skip of the body (they are in the stream already); output_doc_written notes how far the
// document got; output_doc_end ends the document (a redirection has not begun it yet, so
// a continued output file stays continued for the document it leads to).
void output_doc_begin();
long output_doc_have();
long output_doc_rewind(long restart_at);
void output_doc_written(long received);
void output_doc_end(bool redirected);
// A retrieval starts: the stream holds nothing of its document yet.
void output_doc_forget();
// The bytes of the last retrieval's document in the output document, when the body was
// written there and the stream is a regular file that can be read back; false otherwise.
bool output_doc_text(std::string *text);
// Where those bytes are, to be read without holding them whole: a descriptor open for
// reading the output document, the offset of the document in it and its length. false as
// for output_doc_text.
bool output_doc_range(int *fd, long *start, long *length);
