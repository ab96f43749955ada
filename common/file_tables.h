#pragma once
// The file tables of the import scan: extensions it takes and the names of the
// standard font files. Both end with an empty entry.

#include <string>
#include <vector>

// ".ini", ".plu", ".txt", ".txu", ".scr", ".key", ".fnt", ".bmp" and "": the
// index of a lower-case extension is the command of the job it becomes.
const std::vector<std::string>& ImportExtensions();
// "8x16.fnt", "8x24.fnt", "16x32.fnt", "12x24.fnt", "8h16.fnt" and "": the
// index is the font number of a font job.
const std::vector<std::string>& FontFileNames();

// Index of text in a table (exact compare), -1 when absent; the end entry is
// never found.
int FindFileTableEntry(const std::vector<std::string>& table, const std::string& text);
