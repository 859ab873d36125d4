#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// "qvtp score": scores answers as the recordings window does and prints the
// result as JSON. args are the words after "score". Exit code 0 success,
// 1 an answer or test that cannot be read, 2 wrong usage.
namespace qvtp {

int score(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

extern const char *const kScoreUsage;

} // namespace qvtp
