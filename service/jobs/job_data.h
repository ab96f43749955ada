#pragma once
// What a job's load step keeps for its send steps: the first attempt and every
// retry send the same data without reading the file again.

#include <string>
#include <utility>
#include <vector>

#include "service/jobs/goods_file.h"

struct TJobData {
    // Goods jobs.
    std::vector<service::MPLUData> PLUs;
    std::vector<service::MMessage> Messages;
    // Settings and hot-key jobs: every key of the file's section with its
    // value (Windows-1251), in file order.
    std::vector<std::pair<std::string, std::string>> SectionValues;
    // Label jobs: the file as it was checked (the driver reads the file itself).
    std::string LabelBytes;

    // The value of a section key (any letter case); nullptr when absent.
    const std::string* SectionValue(std::string_view key) const;
};
