// The state of one engine run, apart from the settings: the output document, the counters
// and the quota, the origin of the command-line credentials, and the recursion state.
#pragma once

#include <string>

#include "base.h"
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
};

// The single output document of -O, into which every document of the run is written.
struct output_document {
  stdio_file stream;  // the open stream; "-" is the standard output stream, never closed
  int continued = 0;  // -c found an existing regular file and the stream appends to it (the
                      // restart offset of the first document is then the stream's size)
  int regular = 0;    // the stream is a regular, seekable file (never for "-")
  output_doc_position doc;
};

// The host and port a retrieval started from. While set, the --http-user and
// --http-passwd credentials are sent there only, never to a host a redirection leads to.
struct credentials_origin {
  bool set = false;
  std::string host;
  unsigned short port = 0;
  bool tls = false;  // https: the credentials never go out over plain http
};

// What a recursive walk keeps for the whole run: the walk itself, the robots rules of the
// host last met, and the lists that link conversion needs at the end.
struct recursion_state {
  int first_time = 1;          // the next recursive_retrieve starts a new walk
  long depth = 0;              // nesting level of the document being processed
  slist ulist;                 // every URL the walk has considered (sorted)
  urlpos_list urls_downloaded; // URL and local file of every document retrieved, newest first
  slist urls_html;             // local files of the HTML documents retrieved, in order
  opt_string base_dir;         // with noparent, the directory of the start URL
  opt_string robots_host;      // host whose robots rules are loaded
  string_list forbidden;       // those rules
};

struct engine_run {
  output_document output;
  long downloaded = 0;  // bytes retrieved in this run (summary, quota)
  long numfiles = 0;    // files retrieved in this run (summary)
  credentials_origin origin;
  recursion_state recursion;
};

// The run in progress. text_main starts each run with a fresh record and cleanup ends it,
// so a second run in one process starts exactly like the first.
extern engine_run run;

// A fresh record; an output document still open is closed (or flushed, for "-").
void begin_run();
// Ends a run: the host cache and the netrc list emptied, a fresh run record (the output
// document closed, the recursion state emptied), every text and list of the settings released.
void cleanup();

// 1 when a quota is set and the bytes retrieved so far exceed it.
int quota_exceeded();
// One file retrieved: counted, and its bytes added to the run's total.
void count_file(long bytes);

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
