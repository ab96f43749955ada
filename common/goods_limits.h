#pragma once
// What one goods item may hold to reach a scale whole. The driver refuses a
// goods write that breaks these limits before it sends anything; the loading
// daemon drops a goods-file line that breaks them while it reads the file, so
// that a job is never refused after the scale's goods were cleared for it.
// One definition for both, so the two can never disagree.

#include <optional>
#include <string>

// The longest name any scale keeps (a name block: 8 header bytes, the text and
// CR LF fill 256 bytes).
inline constexpr int kMaxGoodsNameLength = 246;
// Message numbers run 1..10999: the scale's message memory.
inline constexpr int kMaxGoodsMessageNo = 10999;
// The most text bytes (the 16 lines without separators) one message may have.
inline constexpr int kMaxGoodsMessageText = 1001;

// The goods values whose packed-BCD fields have a fixed number of digits, as a
// client sets them (prices in money, weights in kilograms).
struct TGoodsFieldValues {
    double Number = 0;
    double Dep = 0;
    double Price = 0;
    double AddCode = 0;
    double PackageWeight = 0;
    double Tare = 0;
};

// The first value the record cannot carry: a number or amount with more digits
// than its field, or a negative number or price, which has no packed form and
// would reach the scale as another value (item 2,000,005 as item 5). Nothing
// when every value fits. The text names the field, the value and the width.
std::optional<std::string> GoodsFieldThatDoesNotFit(const TGoodsFieldValues& values);
