// tobj's bash completion, made from the table of verbs and the options each
// verb registers: verbs after tobj and after a group, the options of the verb
// named so far, and file names for arguments and option values.
#include <string>
#include <vector>

#include "tobj/verbs.h"

namespace tobj {
namespace {

// Rebuilds the verb path from the words before the cursor: after "tobj cluster exec" it goes from
// "" to "cluster" to "cluster exec". The word behind a value option is skipped, or a value spelled
// like a verb would change the path. When COMPREPLY stays empty, -o default lets bash offer file
// names.
constexpr const char *kFunction = R"bash(_tobj()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local path= word verbs i
    COMPREPLY=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        # What follows -- is a program's arguments (guard, cluster exec).
        [[ $word == -- ]] && return
        if [[ $word == -* ]]; then
            _tobj_takes_value "$path:$word" && i=$((i + 1))
            continue
        fi
        verbs=" $(_tobj_verbs "$path") "
        [[ $verbs == *" $word "* ]] && path=${path:+$path }$word
    done
    [[ $prev == -* ]] && _tobj_takes_value "$path:$prev" && return
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_tobj_options "$path")" -- "$cur"))
    else
        COMPREPLY=($(compgen -W "$(_tobj_verbs "$path")" -- "$cur"))
    fi
}
complete -o default -F _tobj tobj
)bash";

// The options of `app` that bash completes, and those of them that take a value.
void OptionsOf(const CLI::App &app, std::string *names, std::vector<std::string> *with_value) {
    for (const CLI::Option *option : app.get_options()) {
        // An empty group is CLI11's mark for a hidden option; positionals are left to file name
        // completion.
        if (option->get_positional() || option->get_group().empty())
            continue;
        // get_name() gives a single name, the long one where there is one, so that is the form
        // completed and the form matched as taking a value.
        const std::string name = option->get_name();
        *names += (names->empty() ? "" : " ") + name;
        // A flag expects at most zero values, so the word after it is still read as a possible
        // verb.
        if (option->get_expected_max() != 0)
            with_value->push_back(name);
    }
}

std::string CaseLine(const std::string &path, const std::string &words) {
    return "        \"" + path + "\") echo \"" + words + "\" ;;\n";
}

} // namespace

// Calls CommandAt for each path of the verb table, so each path there must have its command
// registered in `app` before this runs.
std::string BashCompletion(CLI::App &app) {
    std::string verbs_cases;
    std::string option_cases;
    std::string value_patterns;
    // The empty path stands for tobj itself, giving the first verbs and the global options.
    std::vector<std::string> paths = {""};
    for (const Verb &verb : Verbs())
        paths.emplace_back(verb.path);
    for (const std::string &path : paths) {
        CLI::App *command = CommandAt(app, path);
        std::string verbs;
        // Without a filter CLI11 gives only the subcommands met while parsing; the filter that
        // accepts everything gives the registered ones.
        for (const CLI::App *sub : command->get_subcommands([](const CLI::App *) { return true; }))
            verbs += (verbs.empty() ? "" : " ") + sub->get_name();
        // A verb with nothing below it gets no case: _tobj_verbs then prints nothing and the
        // shell's path stays where it is.
        if (!verbs.empty())
            verbs_cases += CaseLine(path, verbs);
        std::string options;
        std::vector<std::string> with_value;
        OptionsOf(*command, &options, &with_value);
        option_cases += CaseLine(path, options);
        // Builds one alternation for a single case branch, such as "demo:--dir"|"demo:--nodes";
        // the path in front keeps equal option names of different verbs apart.
        for (const std::string &option : with_value)
            value_patterns += (value_patterns.empty() ? "" : "|") + ("\"" + path + ":" + option + "\"");
    }
    return "# bash completion of tobj, made by tobj --print-completion bash from its table of verbs.\n"
           "_tobj_verbs()\n{\n    case $1 in\n" +
           verbs_cases +
           "    esac\n}\n"
           "_tobj_options()\n{\n    case $1 in\n" +
           option_cases +
           "    esac\n}\n"
           "# PATH:OPTION of each option that takes a value (a file name, or any word).\n"
           "_tobj_takes_value()\n{\n    case $1 in\n        " +
           value_patterns +
           ") return 0 ;;\n    esac\n    return 1\n}\n" + kFunction;
}

} // namespace tobj
