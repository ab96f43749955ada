/*
 * Builds the command bodies the editor runs on a scale's worker. Each factory captures its inputs
 * by value or in shared pointers and returns a lambda that takes the driver object and a Progress
 * and returns a TakeOver. Sends return an empty TakeOver. Gets read into objects of their own and,
 * only when the read succeeded, return a closure that hands those objects to the caller's
 * takeOver. TakeOverGoods and TakeOverHotKeys then merge what was read into the window's grid and
 * map, rebuilding the buttons last.
 */
#include "centre/editor/core/scale_transfers.h"

#include <utility>

namespace editor {

namespace {

using Progress = TScaleLink::Progress;
using TakeOver = std::function<void()>;

}  // namespace

TScaleLink::CommandBody SendGoodsCommand(TGoodsGrid goods, std::shared_ptr<const THotKeyMap> keys,
                                         GoodsSendOptions options) {
    // The copy is the worker's alone: no view hears of it.
    goods.SetListener({});
    // The rows sit in a shared_ptr to const, so every copy of the lambda shares one read-only
    // grid.
    auto rows = std::make_shared<const TGoodsGrid>(std::move(goods));
    return [rows, keys, options](const com::OleObject& d, const Progress& progress) -> TakeOver {
        // Keys the scale cannot take refuse the whole send before the goods go,
        // so that its "nothing was sent" is true.
        if (keys) CheckHotKeys(*keys);
        // SendGoods gets progress twice, whole and as its wait member; the report's ok decides
        // whether the hot keys follow.
        const GoodsTransferReport report = SendGoods(d, *rows, options, progress, progress.wait);
        // A failed goods send, or a null keys, ends the command before SendHotKeys.
        if (!report.ok || !keys) return {};
        SendHotKeys(d, *keys);
        // The goods are on the scale by now: a failed hot keys step says so, and
        // which keys did not go, rather than reading as a failed goods send.
        if (const int error = d.Get("LastError").ToInt(); error != 0) {
            // Collects the key numbers 1 to kScaleHotKeys that the map knows: with keys 1 and 3
            // known, given is {1, 3} and the message ends in "were".
            std::vector<int> given;
            for (int key = 1; key <= kScaleHotKeys; ++key)
                if (keys->Known(key)) given.push_back(key);
            throw CommandFailedWith(
                error, QString::fromStdU16String(d.Get("LastErrorMessage").ToText()),
                QString("The goods went (%1 of them); the hot keys did not: %2 %3 not sent, "
                        "and the scale keeps its own")
                    .arg(report.goods)
                    .arg(HotKeyNames(given))
                    .arg(given.size() == 1 ? "was" : "were"));
        }
        return {};
    };
}

TScaleLink::CommandBody GetGoodsCommand(THotKeyMap keys, bool withHotKeys, GoodsTakeOver takeOver) {
    return [keys = std::move(keys), withHotKeys, takeOver](const com::OleObject& d,
                                                           const Progress& progress) -> TakeOver {
        // Each run copies the captured keys afresh, so running the body again starts from the same
        // map; the shared pointers let the returned closure outlive this call.
        auto map = std::make_shared<THotKeyMap>(keys);
        auto goods = std::make_shared<TGoodsGrid>();
        const GoodsTransferReport report = GetGoods(
            d, *goods, *map, withHotKeys, ReadGoodsDefaults(d), [] {}, progress.wait);
        if (!report.ok) return {};
        // takeOver is called by the returned closure, not by this body; a null takeOver makes that
        // closure do nothing.
        return [goods, map, takeOver] {
            if (takeOver) takeOver(goods->TakeRows(), *map);
        };
    };
}

void TakeOverGoods(TGoodsGrid& goods, THotKeyMap& keys, std::vector<GoodsRow> rows, const THotKeyMap& read,
                   bool withHotKeys) {
    goods.ReplaceRows(std::move(rows));
    if (withHotKeys) keys.TakeScaleKeys(read);
    // Rebuilt after the rows and keys are replaced, so the buttons follow both of them.
    keys.RebuildButtons(goods);
}

void TakeOverHotKeys(TGoodsGrid& goods, THotKeyMap& keys, const THotKeyMap& read) {
    keys.TakeScaleKeys(read);
    keys.RebuildButtons(goods);
}

TScaleLink::CommandBody SendHotKeysCommand(THotKeyMap keys) {
    return [keys = std::move(keys)](const com::OleObject& d, const Progress&) -> TakeOver {
        SendHotKeys(d, keys);
        return {};
    };
}

TScaleLink::CommandBody GetHotKeysCommand(THotKeyMap keys,
                                          std::function<void(const THotKeyMap& keys)> takeOver) {
    return [keys = std::move(keys), takeOver](const com::OleObject& d, const Progress&) -> TakeOver {
        auto map = std::make_shared<THotKeyMap>(keys);
        // GetHotKeys needs a grid; this empty one is filled, if at all, only to be discarded.
        TGoodsGrid none;
        if (!GetHotKeys(d, *map, none)) return {};
        return [map, takeOver] {
            if (takeOver) takeOver(*map);
        };
    };
}

TScaleLink::CommandBody DriverCommand(const char* name) {
    return [name](const com::OleObject& d, const Progress&) -> TakeOver {
        // name is kept as a bare pointer, so it must outlive the body; string literals do.
        d.Call(name);
        return {};
    };
}

TScaleLink::CommandBody PrintLabelCommand(QString numberCell) {
    return [numberCell = std::move(numberCell)](const com::OleObject& d, const Progress&) -> TakeOver {
        // The cell's number goes to the driver narrowed to a 32-bit int.
        d.Call("PrintLabel", {com::Variant(int32_t(CellInt(numberCell)))});
        return {};
    };
}

}  // namespace editor
