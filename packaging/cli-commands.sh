#!/usr/bin/env bash
# Writes a help2man include that adds the help of each quillmoor-cli command to its manual page.
# The help is kept as laid out (no fill), its lines wrapped to fit an 80-column page: a long
# option description goes on under its own column.
# Usage: cli-commands.sh OUTPUT   (quillmoor-cli is found on PATH, so that no build path shows)
set -euo pipefail
out=${1:?usage: cli-commands.sh OUTPUT}

# Lines longer than the page's text width (80 columns less the page's indent) are wrapped at
# spaces; the continuation starts under the description's first word.
wrap() {
    awk -v width=72 '
        length($0) <= width { print; next }
        {
            # An option line: the description starts after the gap that ends the option.
            start = match($0, /^ +[^ ]([^ ]| [^ ])*  +/) ? RLENGTH : 0
            if (start == 0 || start > 40) {
                match($0, /^ */)
                start = RLENGTH
            }
            pad = sprintf("%" start "s", "")
            out = substr($0, 1, start)
            first = 1
            n = split(substr($0, start + 1), words, " ")
            for (i = 1; i <= n; i++) {
                if (!first && length(out) + 1 + length(words[i]) > width) {
                    print out
                    out = pad
                    first = 1
                }
                out = first ? out words[i] : out " " words[i]
                first = 0
            }
            print out
        }'
}

{
    echo "[COMMANDS]"
    for command in resolve download get; do
        echo ".SS $command"
        echo ".nf"
        # Backslashes and lines that start with a dot or a quote would be read as requests.
        quillmoor-cli "$command" --help | wrap | sed -e 's/\\/\\e/g' -e "s/^[.']/\\\\\\&&/"
        echo ".fi"
    done
} >"$out"
