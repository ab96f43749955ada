#pragma once
// Registration and creation both go through the registry hive, and when they fail
// the person in front of the screen needs to know which file was meant and what
// stands in its way: a hive the parser refuses, a folder they may not write, a hive
// that is not there at all. These helpers put that into one sentence.

#include <string>

namespace com {

// "the registry hive /path (named by ZEMTA_REGISTRY)" or "... (the default; ZEMTA_REGISTRY names another)".
std::string DescribeHive();

enum class HiveUse { Read, Write };

// What keeps the hive from being read (or, for Write, also from being written), as a
// sentence that names the hive; empty when nothing visible does. A hive that does
// not exist yet is no problem: it reads as empty and is created by the first write.
std::string HiveProblem(HiveUse use);

// True when the hive's file exists.
bool HiveExists();

}  // namespace com
