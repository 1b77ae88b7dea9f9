#pragma once
// One root per directory named in the path list, however many lines spell it. Every root costs
// the library a walk and a record of its own, so a list of a few thousand lines that each spell
// out one directory ("/srv/./././.../w", "/srv//w/") cost gigabytes and seconds; it costs one
// root now.
#include <string>
#include <vector>

namespace varnel_program {

// The line without what cannot change the file it names: "." components and repeated or
// trailing slashes go. A line that ended in "/" or "/." keeps one trailing "/", which names
// only a directory; ".." stays (through a symbolic link it leads elsewhere than the text
// suggests); an empty line stays empty, and a relative line with nothing left is ".".
std::string without_redundant_parts(const std::string& line);

// The lines in their order, each cleaned by without_redundant_parts, without those that repeat
// an earlier one: the same text once cleaned, or the same directory under the same lexically
// normalised path (so "/a/b/../c" and "/a/c" are one root when both reach one directory, and
// two roots when a link makes them differ). Each line is released as it is taken, so the list
// never needs twice its size. Makes one stat per distinct cleaned line.
std::vector<std::string> distinct_roots(std::vector<std::string> lines);

}  // namespace varnel_program
