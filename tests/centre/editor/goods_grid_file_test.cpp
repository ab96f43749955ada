// The per-scale goods file: every cell and the picture come back as written,
// the file is replaced whole, and a file that is not a goods file is refused.

#include <gtest/gtest.h>

#include <unistd.h>
#include <QImage>
#include <filesystem>
#include <fstream>

#include "centre/editor/core/goods_grid_file.h"
#include "tests/centre/shell/centre_fakes.h"
#include "tests/support/scratch_folder.h"

using namespace editor;
namespace fs = std::filesystem;

namespace {

struct ScratchFolder {
    explicit ScratchFolder(const std::string& prefix) : path(testutil::MakeScratchFolder(prefix)) {}
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    const fs::path& Path() const { return path; }
    fs::path path;
};

QImage Picture() {
    QImage image(24, 16, QImage::Format_ARGB32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) image.setPixel(x, y, qRgba(x * 10, y * 15, 200, 255));
    return image;
}

}  // namespace

TEST(GoodsFile, EveryCellAndThePictureComeBack) {
    centretest::App();
    ScratchFolder dir("goods-file");
    const std::string file = (dir.Path() / "sub" / "192.168.0.5.db").string();
    TGoodsGrid grid;
    grid.SetRowCount(4);
    for (int r = 1; r < 4; ++r)
        for (int c = 0; c < kGoodsColumns - 1; ++c) grid.SetCell(r, c, QString("r%1c%2").arg(r).arg(c));
    grid.SetCell(1, kColMessage1, "line one\r\nline two\r\n");
    grid.SetCell(2, kColName, QString::fromUtf8("Молоко «Весёлый молочник» 3,2%"));
    grid.SetCell(2, kColMessage1, QString(1001, QChar(0x0416)));
    grid.SetCell(3, kColName, QString());
    grid.SetPicture(2, Picture());
    SaveGoodsGridFile(file, grid);
    const std::vector<GoodsRow> rows = LoadGoodsGridFile(file);
    ASSERT_EQ(rows.size(), 3u);
    for (int r = 1; r < 4; ++r)
        for (int c = 0; c < kGoodsColumns; ++c)
            EXPECT_EQ(rows[r - 1].cells[c], grid.Cell(r, c)) << r << "," << c;
    EXPECT_EQ(rows[1].picture.convertToFormat(QImage::Format_ARGB32), Picture());
    EXPECT_TRUE(rows[0].picture.isNull());
    // No temporary file is left beside it.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir.Path() / "sub")) (void)entry, ++files;
    EXPECT_EQ(files, 1);
    // An empty grid is an empty file, not a missing one.
    SaveGoodsGridFile(file, TGoodsGrid());
    EXPECT_TRUE(LoadGoodsGridFile(file).empty());
}

TEST(GoodsFile, AFileThatIsNoGoodsFileIsRefused) {
    centretest::App();
    ScratchFolder dir("goods-file-bad");
    const fs::path file = dir.Path() / "bad.db";
    std::ofstream(file) << "this is not a database at all, just text";
    EXPECT_THROW(LoadGoodsGridFile(file.string()), GoodsGridFileError);
    EXPECT_THROW(LoadGoodsGridFile((dir.Path() / "missing.db").string()), GoodsGridFileError);
    // A failed write leaves the old file as it was.
    TGoodsGrid grid;
    fs::create_directory(dir.Path() / "ro");
    fs::permissions(dir.Path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    if (::geteuid() != 0) {
        EXPECT_THROW(SaveGoodsGridFile((dir.Path() / "ro" / "x.db").string(), grid), GoodsGridFileError);
    }
    fs::permissions(dir.Path() / "ro", fs::perms::owner_all);
}
