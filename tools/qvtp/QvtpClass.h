#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// "qvtp class": the teacher's commands over a class's results store.
//   class report URL --test TITLE [--since DATE] OUT
//       the class table as OUT.pdf and OUT.csv (OUT may end in .pdf)
//   class export URL --test TITLE DIR
//       every student's kept answers, one ZIP per student
// args are the words after "class". The store is opened through
// history::openStore. Exit code 0 success, 1 failure (no such store, no
// runs, a file not written, a damaged answer), 2 wrong usage. Needs a
// QGuiApplication (the PDF's fonts).
namespace qvtp {

int classCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

extern const char *const kClassUsage;

} // namespace qvtp
