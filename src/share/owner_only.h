// The service's own folders (its state, its MD5 cache) hold secrets and the paths of what is
// shared: they and their files are for the owner alone.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillmoor::share {

// Makes folder (when it exists) mode 0700 and each regular file directly in it 0600, where they
// allowed more; symbolic links are left alone. One line for each that was tightened or could
// not be ("PATH was open to others (0777): now 0700").
std::vector<std::string> make_owner_only(const std::filesystem::path& folder);

} // namespace quillmoor::share
