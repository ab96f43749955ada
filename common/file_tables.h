#pragma once
// The names of the standard font files, which the import scan looks for in a
// font file's name. The table ends with an empty entry. (The extensions the
// scan takes are the daemon's job-kind table.)

#include <string>
#include <vector>

// "8x16.fnt", "8x24.fnt", "16x32.fnt", "12x24.fnt", "8h16.fnt" and "": the
// index is the font number of a font job.
const std::vector<std::string>& FontFileNames();

// Index of text in a table (exact compare), -1 when absent; the end entry is
// never found.
int FindFileTableEntry(const std::vector<std::string>& table, const std::string& text);
