#!/usr/bin/env bash
# Writes a help2man include that adds the help of each quillmoor-cli command to its manual page.
# Usage: cli-commands.sh OUTPUT   (quillmoor-cli is found on PATH, so that no build path shows)
set -euo pipefail
out=${1:?usage: cli-commands.sh OUTPUT}
{
    echo "[COMMANDS]"
    for command in resolve download get; do
        echo ".SS $command"
        echo ".nf"
        # Backslashes and lines that start with a dot or a quote would be read as requests.
        quillmoor-cli "$command" --help | sed -e 's/\\/\\e/g' -e "s/^[.']/\\\\\\&&/"
        echo ".fi"
    done
} >"$out"
