// What quillmoor-cli says of a download's failure, its note and its connection steps, in English.
#pragma once

#include "download/common/connection_step.h"
#include "download/transfer.h"

#include <string>

namespace quillmoor::cli {

// The failure in words: a short account of libcurl's result followed by libcurl's own detail
// when it has some, a refused certificate by its fault, a proxy by its failure, a write by the
// system's words; empty for none.
std::string transfer_failure_words(const TransferFailure& failure);

// The outcome's failure as the terminal shows it: a write with the local file's path (as the
// caller shows it), else transfer_failure_words; empty when there is none to tell.
std::string failure_words(const TransferOutcome& outcome, const std::string& path);

// The note in words; empty for none.
std::string note_words(TransferNote note);

// Tells what the outcome remarks beyond its message: the note (as a note), and that a digest of
// the whole file would let the download use answers it could not prove.
void tell_remarks(const TransferOutcome& outcome);

// A change in the number of connections in words, for -v: "connections: 4 -> 8 (the last 4
// added brought 3.90 MiB/s more)". previous, the step before it (none for the first), tells what
// the last connections added brought: the rate since it, over the connections it added.
std::string connection_step_words(const ConnectionStep& step, const ConnectionStep* previous);

} // namespace quillmoor::cli
