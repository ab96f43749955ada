#pragma once
// The per-scale goods file (".db"): every goods row of the grid with all 36
// cells as shown and the picture of column 35 as PNG, in an SQLite file read
// and written through Qt SQL. Only the editor reads it.

#include <stdexcept>
#include <string>
#include <vector>

#include "centre/editor/core/goods_grid.h"

namespace editor {

class GoodsGridFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The goods rows (1..n) of the file. Throws GoodsGridFileError when the file
// cannot be opened or is not a goods file.
std::vector<GoodsRow> LoadGoodsGridFile(const std::string& fileName);
// Writes rows 1.. of the grid to fileName whole (platform/io/whole_file.h): a
// reader never sees half a file, and a failed write leaves the old file as it
// was. Throws GoodsGridFileError.
void SaveGoodsGridFile(const std::string& fileName, const TGoodsGrid& grid);

}  // namespace editor
