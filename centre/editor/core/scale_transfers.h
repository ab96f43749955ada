#pragma once
// The editor's transfers as commands of the open scale's worker
// (TScaleLink::Command): each takes what it sends as it is when asked (a copy
// of the rows and keys, so the window may change them meanwhile), makes every
// driver call on the worker, and hands what it read to the window's thread
// only when the whole read succeeded: a failed transfer changes nothing the
// window shows.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "centre/editor/core/goods_grid.h"
#include "centre/editor/core/goods_transfer.h"
#include "centre/editor/core/hot_keys.h"
#include "centre/editor/core/scale_link.h"

namespace editor {

// The goods send (SendGoods), then, when keys are given and the goods went,
// the hot keys (SendHotKeys).
TScaleLink::CommandBody SendGoodsCommand(TGoodsGrid goods, std::shared_ptr<const THotKeyMap> keys,
                                         GoodsSendOptions options);
// The goods get (GetGoods) into a grid of the worker's own; takeOver gets its
// rows and the map (the scale's keys when withHotKeys) when the read went whole.
using GoodsTakeOver = std::function<void(std::vector<GoodsRow> rows, const THotKeyMap& keys)>;
TScaleLink::CommandBody GetGoodsCommand(THotKeyMap keys, bool withHotKeys, GoodsTakeOver takeOver);
// A goods get's rows and map taken over by the window's grid and map, which
// may have changed while the get ran: the rows replace the grid's; with the
// scale's keys read, those keys replace the map's (a key the scale does not
// keep stays as it is now); column 1 follows the map as it is now.
void TakeOverGoods(TGoodsGrid& goods, THotKeyMap& keys, std::vector<GoodsRow> rows, const THotKeyMap& read,
                   bool withHotKeys);
// A hot keys get's map taken over the same way.
void TakeOverHotKeys(TGoodsGrid& goods, THotKeyMap& keys, const THotKeyMap& read);
TScaleLink::CommandBody SendHotKeysCommand(THotKeyMap keys);
// takeOver gets the map with the keys the scale keeps replaced, when read.
TScaleLink::CommandBody GetHotKeysCommand(THotKeyMap keys,
                                          std::function<void(const THotKeyMap& keys)> takeOver);
// A driver command without arguments ("FullResetScale", "ClearAllPLUAndLabelTexts").
TScaleLink::CommandBody DriverCommand(const char* name);
// "PrintLabel" of the goods number in a cell (refused when it is no number).
TScaleLink::CommandBody PrintLabelCommand(QString numberCell);

}  // namespace editor
