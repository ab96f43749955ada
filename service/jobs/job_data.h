#pragma once
// What a job's load step keeps for its send step within one attempt. A job
// that waits for its retry keeps none of it: the retry reads the job's file
// again, so a waiting job costs no memory whatever its file's size.

#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "service/jobs/goods_file_reader.h"

// What the check of a goods file found: enough to hold the file against the
// scale's capacities and to number its messages before anything is sent or
// cleared. The records themselves are read again while they are sent.
struct TGoodsFileCheck {
    int64_t Goods = 0;          // goods records the file gives (its good lines)
    int64_t DistinctGoods = 0;  // goods numbers among them
    int64_t Messages = 0;       // messages it makes; a full load numbers them 1..Messages
    TNumberTable Numbers;       // 1 for every goods number the file holds
    // Every item that goes with a message of some text: its goods number and
    // the message's index, in the order the items are sent. At most as many as
    // a scale has message numbers.
    std::vector<std::pair<int32_t, int32_t>> ItemMessages;
    // Maker's layouts: each goods number's message, as the ingredient lines gave it.
    TNumberTable IngredientMessages = TNumberTable(INT32_MIN);
    // The first item a scale that packs the tare with the ice percentage could not
    // keep (its tare or ice percentage past that narrower field), named; empty when
    // every item fits such a scale too. Which kind the scale is, only its link test says.
    std::string PackedTareMisfit;
    // The first item whose production date and package fields the scale's record
    // could not carry together, named, for a scale that keeps production dates and
    // for one that keeps none; which kind the scale is, only its link test says.
    std::string DatedMisfit, UndatedMisfit;
    // The first line that names a goods item but gives none the scale could take
    // (the reader's DroppedItemLine); empty when every such line reads and fits.
    std::string DroppedItemLine;
    // The first goods number the file gives twice (0: none): the scale keeps one
    // record per number, so the other line would be lost.
    int32_t NumberTwice = 0;
    // The longest name (Windows-1251 bytes) and its goods number.
    size_t LongestName = 0;
    int32_t LongestNameNumber = 0;
};

struct TJobData {
    // Goods jobs.
    TGoodsFileCheck Goods;
    // Settings and hot-key jobs: every key of the file's section with its
    // value (Windows-1251), in file order.
    std::vector<std::pair<std::string, std::string>> SectionValues;
    // The line of the file (from 1) each of them stands on.
    std::vector<int> SectionLines;
    // Label jobs: the file as it was checked (the driver reads the file itself).
    std::string LabelBytes;

    // The value of a section key (any letter case); nullptr when absent.
    const std::string* SectionValue(std::string_view key) const;
};
