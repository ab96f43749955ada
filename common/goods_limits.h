#pragma once
// What one goods item may hold to reach a scale whole, over the table of
// common/value_limits.h. The driver refuses a goods write that breaks these limits
// before it sends anything; the loading daemon drops a goods-file line that breaks them
// while it reads the file, so that a job is never refused after the scale's goods were
// cleared for it. One definition for both, so the two can never disagree.

#include <optional>
#include <string>
#include <string_view>

#include "common/value_limits.h"

inline constexpr int kMaxGoodsNameLength = limits::GoodsName.MaxLength;
inline constexpr int kMaxGoodsMessageNo = static_cast<int>(limits::MessageNumber.Max);
inline constexpr int kMaxGoodsMessageText = limits::MessageText.MaxLength;

// The values of one goods item that travel in its record, as a client sets them (prices
// in money, weights in kilograms).
struct TGoodsFieldValues {
    double Number = 0;
    double Dep = 0;
    double Price = 0;
    double AddCode = 0;
    double PackageWeight = 0;
    double Tare = 0;
    double BarCodeType = 0;
    double WeightUnit = 0;
    double Label = 0;
    double Rebate = 0;
    double ShlefTime = 0;
    double Message = 0;
    double PackageType = 0;
    double Tolerance = 0;
    double IcePercent = 0;
    double ProductionDate = 0;  // an OLE date, 0 for none
    // The scale's record packs the tare with the ice percentage (smaller tare, and the
    // percentage travels); when false the ice percentage does not travel at all.
    bool PackedTare = false;
};

// The values of a goods item of the driver's or the daemon's kind (both have these
// members); the message number and the packed tare are the caller's to add.
template <class Item>
TGoodsFieldValues GoodsFieldValuesOf(const Item& item) {
    TGoodsFieldValues v;
    v.Number = item.Number;
    v.Dep = item.Dep;
    v.Price = item.Price;
    v.AddCode = item.AddCode;
    v.PackageWeight = item.PackageWeight;
    v.Tare = item.Tare;
    v.BarCodeType = item.BarCodeType;
    v.WeightUnit = item.WeightUnit;
    v.Label = item.Label;
    v.Rebate = item.Rebate;
    v.ShlefTime = item.ShlefTime;
    v.PackageType = item.PackageType;
    v.Tolerance = item.Tolerance;
    v.IcePercent = item.IcePercent;
    v.ProductionDate = item.ProductionDate;
    return v;
}

// The limit of a value of the goods record, by its member (the tare's where the record
// does not pack it with the ice percentage); nullptr for one without (the production date).
const TValueLimit* GoodsValueLimit(double TGoodsFieldValues::*member);

// The first value the record cannot carry, as ValueDoesNotFit names it: a number with
// more digits than its field, a negative number or price, a fraction finer than the
// field keeps, a value a bit field would mask or a word would wrap, a production date the
// record cannot carry where it would travel (no package weight). Nothing when every value
// fits.
std::optional<std::string> GoodsFieldThatDoesNotFit(const TGoodsFieldValues& values);

// Once the scale is known (datesKept: its record keeps production dates), the first of
// the production date and the package fields that share bytes 52-55 with it that the
// record cannot carry, named: a date on a scale that keeps none; a date together with a
// package weight, a package type or a tolerance other than 0 or the one a dated record
// reads back with (both named, for one of the two would be lost); a package weight of
// 800 kg or more where the record's first bit marks a date. Nothing when they fit.
std::optional<std::string> GoodsDateOrPackageThatDoesNotFit(const TGoodsFieldValues& values, bool datesKept);

// A name (Windows-1251) longer than any scale keeps or holding a character with no
// Windows-1251 form; nothing when it fits.
std::optional<std::string> GoodsNameDoesNotFit(std::string_view cp1251);
