/*
 * Keeps the standard font-name table and a lookup over such tables, where the first empty entry
 * ends the search.
 */
#include "common/file_tables.h"

const std::vector<std::string>& FontFileNames() {
    static const std::vector<std::string> table{"8x16.fnt",  "8x24.fnt", "16x32.fnt",
                                                "12x24.fnt", "8h16.fnt", ""};
    return table;
}

int FindFileTableEntry(const std::vector<std::string>& table, const std::string& text) {
    // Empty text would otherwise match the end entry, so it is refused before the scan.
    if (text.empty()) return -1;
    for (size_t i = 0; i < table.size() && !table[i].empty(); ++i)
        if (table[i] == text) return static_cast<int>(i);
    return -1;
}
