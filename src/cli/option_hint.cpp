/*
 * Builds the "did you mean" part of a usage message. with_option_hint acts only on an extras error
 * and gathers the subcommand's leftover words, then the program's. For the first word that looks
 * like an option, unknown_option_words names it and adds the nearest name from options_of, as
 * chosen by nearest_option's edit distance. Options without a group are never offered.
 */
#include "cli/option_hint.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstddef>

namespace quillmoor::cli {

namespace {

// The Levenshtein distance of a and b (both short: option names).
std::size_t edit_distance(const std::string& a, const std::string& b) {
    // Keeps one row of the distance table at a time: row[j] is the distance from a's first i
    // letters to b's first j, and diagonal holds the previous row's row[j-1] before it is
    // overwritten; "--conections" against "--connections" gives 1.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Option names are a few dozen letters; a longer word is no typo of one.
constexpr std::size_t longest_typo = 64;

} // namespace

std::string nearest_option(const std::string& typed, const std::vector<std::string>& known) {
    const std::string name = typed.substr(0, typed.find('='));
    // A word longer than longest_typo, a lone "-", or a word without a leading dash gets no
    // suggestion.
    if (name.size() > longest_typo || name.size() < 2 || name.front() != '-') {
        return {};
    }
    std::string best;
    std::size_t best_distance = 0;
    for (const std::string& option : known) {
        const std::size_t d = edit_distance(name, option);
        if (d == 0) {
            return {}; // known after all: not a typo
        }
        // letters counts the name without its dashes. "--out" has 3, so only 1 edit passes 2 * d <
        // 3. "-o" has 1, so no edit passes and a one-letter short option is never suggested.
        const std::size_t letters = option.size() - option.find_first_not_of('-');
        const std::size_t allowed = option.starts_with("--") ? 2 : 1;
        // The strict < keeps the earlier option of known when two are equally near.
        if (d <= allowed && 2 * d < letters && (best.empty() || d < best_distance)) {
            best = option;
            best_distance = d;
        }
    }
    return best;
}

std::vector<std::string> options_of(const CLI::App& command) {
    std::vector<std::string> names;
    for (const CLI::Option* option : command.get_options()) {
        if (option->get_group().empty()) {
            continue; // left out of the help, and so out of the suggestions
        }
        for (const std::string& l : option->get_lnames()) {
            names.push_back("--" + l);
        }
        for (const std::string& s : option->get_snames()) {
            names.push_back("-" + s);
        }
    }
    return names;
}

std::string unknown_option_words(const std::string& typed, const std::vector<std::string>& known) {
    if (typed.size() < 2 || typed.front() != '-') {
        return {};
    }
    const std::string name = typed.substr(0, typed.find('='));
    std::string words = "the option '" + name + "' is not known";
    const std::string nearest = nearest_option(typed, known);
    if (!nearest.empty()) {
        words += "; did you mean '" + nearest + "'?";
    }
    return words;
}

std::string with_option_hint(const CLI::App& program, const CLI::App& command, const CLI::Error& e,
                             const std::string& what) {
    // Any other error keeps its own text.
    if (dynamic_cast<const CLI::ExtrasError*>(&e) == nullptr) {
        return what;
    }
    // An option the command does not know falls through to the program, which holds it then.
    std::vector<std::string> extras = command.remaining();
    const std::vector<std::string> program_extras = program.remaining();
    extras.insert(extras.end(), program_extras.begin(), program_extras.end());
    for (const std::string& extra : extras) {
        // Only the subcommand's own options are candidates; the first extra that is an option
        // decides the message, even when no name is near it.
        if (const std::string words = unknown_option_words(extra, options_of(command));
            !words.empty()) {
            return words;
        }
    }
    return what;
}

} // namespace quillmoor::cli
