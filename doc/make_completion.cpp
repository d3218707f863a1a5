// Writes vorn's bash completion script, built from the driver's option table and the
// configuration command table, so that a new option completes without anyone editing it.
//
// Usage: make_completion [OUTPUT]   (standard output without OUTPUT)
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "init.h"
#include "text_main.h"

namespace {

// Options whose argument is a local file or directory, by the command they apply. Every
// other option with an argument completes from its command's fixed set of values, if any.
const char *const file_commands[] = {"cacertificate", "input", "loadcookies", "logfile",
                                     "outputdocument", "savecookies"};
const char *const directory_commands[] = {"cadirectory", "dirprefix"};

bool listed(const char *com, const auto &list) {
  if (!com) return false;
  for (const char *c : list)
    if (!strcmp(c, com)) return true;
  return false;
}

std::string join(const std::vector<std::string> &words, const char *sep) {
  std::string out;
  for (const std::string &w : words) out += (out.empty() ? "" : sep) + w;
  return out;
}

// What completes the argument of an option: a case arm body of _vorn. Empty for none.
std::string argument_action(const option_description &o) {
  if (listed(o.command, file_commands))
    return "compopt -o filenames; mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")";
  if (listed(o.command, directory_commands))
    return "compopt -o filenames; mapfile -t COMPREPLY < <(compgen -d -- \"$cur\")";
  std::vector<std::string> words;
  if (!strcmp(o.name, "execute")) {
    for (const char *c : command_names()) words.push_back(c);
    return "compopt -o nospace; COMPREPLY=($(compgen -S = -W '" + join(words, " ") +
           "' -- \"$cur\"))";
  }
  if (!strcmp(o.name, "no")) {
    for (const no_letter_description &l : describe_no_letters()) words.push_back({l.letter});
  } else if (o.command) {
    for (const char *v : command_choices(o.command)) words.push_back(v);
  }
  if (words.empty()) return "";
  return "COMPREPLY=($(compgen -W '" + join(words, " ") + "' -- \"$cur\"))";
}

std::string script() {
  std::vector<std::string> long_words, argument_options;
  // Arms keyed by their body, so that options completing alike share one arm.
  std::map<std::string, std::vector<std::string>> arms;
  std::set<std::string> letters_seen;
  for (const option_description &o : describe_options()) {
    std::string name = std::string("--") + o.name;
    long_words.push_back(o.takes_argument ? name + "=" : name);
    if (!o.takes_argument) continue;
    std::vector<std::string> forms{name};
    // Two long options may share a letter (-Y): the letter is listed once.
    const std::string letter = o.short_letter ? std::string("-") + o.short_letter : "";
    if (!letter.empty() && !letters_seen.count(letter)) {
      letters_seen.insert(letter);
      forms.push_back(letter);
    }
    for (const std::string &f : forms) argument_options.push_back(f);
    std::string action = argument_action(o);
    if (!action.empty())
      for (const std::string &f : forms) arms[action].push_back(f);
  }

  std::string s;
  s += "# Bash completion for vorn: its options, their values where they are a fixed set, and\n"
       "# file names for the options that take one. Generated from vorn's option table by\n"
       "# make_completion; edit that, not this.\n\n";
  s += "_vorn()\n{\n";
  s += "    local cur=${COMP_WORDS[COMP_CWORD]} prev= before= option= prefix=\n";
  s += "    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD-1]}\n";
  s += "    ((COMP_CWORD > 1)) && before=${COMP_WORDS[COMP_CWORD-2]}\n";
  s += "    local takes=' " + join(argument_options, " ") + " '\n";
  s += "    COMPREPLY=()\n\n";
  s += "    # With \"=\" in COMP_WORDBREAKS (bash's default) \"--option=value\" arrives as the\n"
       "    # words \"--option\" \"=\" \"value\"; without it, as one word.\n";
  s += "    if [[ $cur == = && $prev == --* ]]; then\n"
       "        option=$prev cur=\n"
       "    elif [[ $prev == = && $before == --* ]]; then\n"
       "        option=$before\n"
       "    elif [[ $cur == --*=* ]]; then\n"
       "        option=${cur%%=*} prefix=${cur%%=*}= cur=${cur#*=}\n"
       "    elif [[ $prev == -* && $takes == *\" $prev \"* ]]; then\n"
       "        option=$prev\n"
       "    fi\n\n";
  s += "    if [[ -n $option ]]; then\n";
  s += "        case $option in\n";
  for (const auto &[action, forms] : arms)
    s += "        " + join(forms, "|") + ")\n            " + action + " ;;\n";
  s += "        esac\n";
  s += "        [[ -n $prefix ]] && COMPREPLY=(\"${COMPREPLY[@]/#/$prefix}\")\n";
  s += "        return 0\n";
  s += "    fi\n\n";
  s += "    if [[ $cur == -* ]]; then\n";
  s += "        COMPREPLY=($(compgen -W '" + join(long_words, " ") + "' -- \"$cur\"))\n";
  s += "        # An option that takes an argument completes to \"--option=\": no space after it.\n";
  s += "        [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace\n";
  s += "    fi\n";
  s += "    return 0\n}\n";
  s += "complete -F _vorn vorn\n";
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  std::string text = script();
  if (argc < 2) return fputs(text.c_str(), stdout) == EOF ? 1 : 0;

  // Written beside the target and renamed, so a failed run leaves no half script behind.
  std::string tmp = std::string(argv[1]) + ".tmp";
  FILE *fp = fopen(tmp.c_str(), "w");
  if (!fp) {
    fprintf(stderr, "make_completion: %s: %s\n", tmp.c_str(), strerror(errno));
    return 1;
  }
  bool ok = fputs(text.c_str(), fp) != EOF;
  ok = fclose(fp) == 0 && ok;
  if (!ok || rename(tmp.c_str(), argv[1]) != 0) {
    fprintf(stderr, "make_completion: %s: %s\n", argv[1], strerror(errno));
    remove(tmp.c_str());
    return 1;
  }
  return 0;
}
