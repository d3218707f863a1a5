// The files a download from the URL entry writes: the name proposed for one, the folder the
// person chose last, the URL a file came from (so that only a download of the same URL
// continues it), and the empty file a failed run leaves, which goes again.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// The person's home folder.
std::string home_directory();

// The last path component of a URL text, without its query or fragment: "a.zip" for
// "http://h/d/a.zip?x=1#top". Empty when the URL names no file (no "/", a path ending in
// "/", or a bare host).
std::string proposed_file_name(const std::string &url);

// The URL text as it is remembered with a file: without a user name or password.
std::string url_without_credentials(const std::string &url);

// The folder chosen last in the save panel, kept across runs of the program; empty when
// none was chosen yet or it is no longer a folder.
std::string last_folder();
void remember_folder(const std::string &dir);

// Marks the file open as fd (at path) as downloaded from url, credentials left out: in its
// "user.xdg.origin.url" extended attribute, as desktop browsers do, or where the file system
// has none, in a list of the program's own in its state folder.
void mark_origin(int fd, const std::string &path, const std::string &url);
// The URL a regular file at path was marked with; nullopt for an unmarked file, a symbolic
// link or no file.
std::optional<std::string> file_origin(const std::string &path);
// Off, marks go to the program's own list only (for trying that list where the file system
// has extended attributes).
void use_extended_attributes(bool on);

// A run of the program's own arguments (args, the program's name left out) in the folder cwd
// was left with its file at path unfinished: the file is marked as downloaded from url and
// the run remembered, among the newest few hundred.
void remember_partial(const std::vector<std::string> &args, const std::string &cwd,
                      const std::string &path, const std::string &url);
// Whether the same arguments in the same folder were remembered so, and their file is still
// the one they left (a regular file marked with the same URL). A match is forgotten.
bool take_partial(const std::vector<std::string> &args, const std::string &cwd);

// A file that a download created for itself before the engine wrote to it.
struct created_file {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  bool exists() const { return !path.empty(); }
};

// Creates path as a new, empty file (never through a symbolic link, never over a file) and
// marks it as downloaded from url. Sets errno and returns a record without a path when the
// file cannot be created.
created_file create_download_file(const std::string &path, const std::string &url);
// Removes the file when it is still the one created and still empty: a failed download
// leaves nothing behind. Whether it was removed.
bool remove_if_empty(const created_file &f);
