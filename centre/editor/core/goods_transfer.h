#pragma once
// The goods and hot key transfers of the scale data editor, without widgets:
// each takes the goods grid, the hot key map, its options and the window's
// driver, and returns what it did for the window to show. The window keeps
// the command frame, the wait window and the goods database around them.
//
// A send checks everything it will write before the scale is touched: every
// row's cells, every value against what the scale's record can carry, the
// message lines, the goods and message counts against the scale's own. Only
// then are the scale's goods erased (when the options say so) and written, so
// a refused send leaves the scale as it was.

#include <QString>
#include <functional>
#include <stdexcept>

#include "centre/editor/core/goods_grid.h"
#include "centre/editor/core/hot_keys.h"
#include "centre/editor/core/scale_command.h"
#include "platform/com/ole_object.h"

namespace editor {

// A transfer refused before anything reached the scale; the text names the
// row, the field and the value, or the counts.
class TransferRefused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A new progress text for the status bar, between the driver calls.
using TransferProgress = std::function<void(const QString& text)>;

struct GoodsSendOptions {
    bool clearFirst = true;  // the scale's goods and texts erased before the write
};

struct GoodsTransferReport {
    int goods = 0;     // goods items sent or received
    int messages = 0;  // label texts among them
    // False when the driver reported an error (LastError is not 0): the
    // command's result report shows it.
    bool ok = true;
};

// The first reason row r of the grid cannot go to a scale whole, whichever
// way it goes (a cell that is not its number, a value or text the scale's
// record cannot carry, a message longer than a label), in the words of
// TransferRefused; empty when it can.
QString GoodsRowThatDoesNotFit(const TGoodsGrid& goods, int row);

// A production date (a date number; 0 for none) of grid row r with minutes or
// seconds, in the words of TransferRefused: the scale keeps whole hours, so the
// send and the daemon refuse it alike. Empty when it has none.
QString ProductionDateWithMinutes(int row, double date);

// Send: nothing when the grid has no goods row. Throws TransferRefused before
// any scale traffic for a row that does not fit, more goods or messages than
// the scale holds; the scale's count of messages is taken from the driver's
// link test.
// A write that fails after the scale's goods were erased throws
// CommandFailedWith: the driver's error, and what the scale holds now (read
// back from it), "The scale was cleared and holds N of M goods".
// The scale is held for the write from the clear to the texts; while another program of
// this computer loads it, the send waits as wait says, and a wait given up sends nothing
// (report.ok false, the driver's LastError names the cancelled wait).
GoodsTransferReport SendGoods(const com::OleObject& driver, const TGoodsGrid& goods,
                              const GoodsSendOptions& options, const TransferProgress& progress,
                              const OtherProgramWait& wait = {});

// Get: the scale's goods and texts replace the grid's rows; with withHotKeys
// the scale's hot keys replace the map's keys the scale keeps, else column 1
// is rebuilt from the map as it is. rowsComing runs once before the first
// row is written. The grid is unchanged when the driver reports an error
// before the rows. The reads wait for another program's load of the scale as wait says.
GoodsTransferReport GetGoods(const com::OleObject& driver, TGoodsGrid& goods, THotKeyMap& keys,
                             bool withHotKeys, const GoodsDefaults& defaults,
                             const std::function<void()>& rowsComing, const OtherProgramWait& wait = {});

// The hot key map checked as SendHotKeys checks it (TransferRefused), without
// the scale: a send of goods with the keys asks it first, so a refusal leaves
// the scale's goods as they were too.
void CheckHotKeys(const THotKeyMap& keys);
// The hot key map to the scale: refused (TransferRefused, nothing sent) while a
// key the scale does not keep holds goods. Only the keys given (read or set)
// are sent: with none nothing is sent; with some, the scale's keys are read
// first and the rest go back as it holds them (a failed read sends nothing).
void SendHotKeys(const com::OleObject& driver, const THotKeyMap& keys);
// The map from the scale: keys the scale keeps are replaced, the others stay
// as they were; false (map unchanged) when the driver reports an error.
bool GetHotKeys(const com::OleObject& driver, THotKeyMap& keys, TGoodsGrid& goods);

}  // namespace editor
