/*
 * Tests the member table that maps names, in any letter case, to DISPIDs and dispatches property
 * gets, puts and method calls on a plain struct. One shared table, built once inside Table(),
 * registers properties, read-only properties, methods and two throwing members on Thing. Each test
 * calls GetIDsOfNames or Invoke on it with a Thing of its own. The tests check that values are
 * converted to the declared types, that wrong flags, counts or types are refused without touching
 * the object, and that thrown exceptions become DISP_E_EXCEPTION with the table's name as source.
 */
#include "platform/com/member_table.h"

#include <gtest/gtest.h>

#include <stdexcept>

using com::Variant;
using com::VarType;

namespace {

// Ready starts at 1, a raw boolean value that PutAndGetConvertValues expects to come back
// unchanged.
struct Thing {
    int32_t Count = 0;
    std::u16string Name;
    double When = 0.0;
    int16_t Ready = 1;
};

const com::MemberTable<Thing>& Table() {
    // The table is static and filled by an immediately called lambda, so every test shares one
    // table that is built on the first call.
    static const com::MemberTable<Thing> table = [] {
        com::MemberTable<Thing> t(u"Test.Thing");
        t.AddProperty(
            u"Count", 10, VarType::I4, [](Thing& x) { return Variant(x.Count); },
            [](Thing& x, const Variant& v) { x.Count = v.ToInt(); });
        t.AddProperty(
            u"Name", 11, VarType::BStr, [](Thing& x) { return Variant(x.Name); },
            [](Thing& x, const Variant& v) { x.Name = v.ToText(); });
        t.AddProperty(
            u"When", 12, VarType::Date, [](Thing& x) { return Variant::FromDate(x.When); },
            [](Thing& x, const Variant& v) { x.When = v.ToDate(); });
        // Ready has no setter, so a put to DISPID 13 is refused with DISP_E_MEMBERNOTFOUND in
        // CallErrors.
        t.AddReadOnly(u"Ready", 13, VarType::Bool, [](Thing& x) { return Variant::FromRawBool(x.Ready); });
        // A getter that hands back another type than it declares: the table converts it.
        t.AddReadOnly(u"Half", 14, VarType::R4, [](Thing& x) { return Variant(x.Count / 2.0); });
        // Add takes an I4 and an R8; a text argument that reads as no number gives
        // DISP_E_TYPEMISMATCH, as the last check of CallErrors shows.
        t.AddMethod(
            u"Add", 20, {VarType::I4, VarType::R8}, VarType::R8,
            [](Thing&, const std::vector<Variant>& a) { return Variant(a[0].ToInt() + a[1].ToDouble()); });
        t.AddMethod(u"Reset", 21, {}, VarType::Empty, [](Thing& x, const std::vector<Variant>&) {
            x.Count = 0;
            return Variant();
        });
        // Count is set to 99 before the throw, so the exception test can show that the change is
        // not undone.
        t.AddMethod(u"Explode", 22, {}, VarType::Empty, [](Thing& x, const std::vector<Variant>&) -> Variant {
            x.Count = 99;  // changes made before the exception stay
            throw std::runtime_error("Нет связи");
        });
        // The getter throws an int rather than a std::exception, so the dispatch exception has no
        // text to carry as its description.
        t.AddProperty(
            u"Strange", 23, VarType::I4, [](Thing&) -> Variant { throw 42; }, [](Thing&, const Variant&) {});
        return t;
    }();
    return table;
}

// Looks up a DISPID by name and fails the current test if the name is unknown, in which case the
// DISPID_UNKNOWN start value is returned.
com::DISPID Id(const char16_t* name) {
    com::DISPID id = com::DISPID_UNKNOWN;
    EXPECT_EQ(Table().GetIDsOfNames(name, &id), com::S_OK);
    return id;
}

TEST(MemberTable, NamesMatchInAnyCase) {
    for (const char16_t* name : {u"Count", u"count", u"COUNT", u"cOuNt"}) {
        com::DISPID id = 0;
        EXPECT_EQ(Table().GetIDsOfNames(name, &id), com::S_OK);
        EXPECT_EQ(id, 10);
    }
    com::DISPID id = 0;
    // A longer name that begins with a member's name does not match, and the out value is set to
    // DISPID_UNKNOWN rather than left at 0.
    EXPECT_EQ(Table().GetIDsOfNames(u"Counts", &id), com::DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, com::DISPID_UNKNOWN);
}

TEST(MemberTable, DuplicateNamesOrIdsAreRefused) {
    com::MemberTable<Thing> t(u"x");
    auto get = [](Thing&) { return Variant(); };
    t.AddReadOnly(u"One", 1, VarType::I4, get);
    // Duplicate names are checked ignoring case, so "ONE" collides with "One"; a reused DISPID
    // collides as well, and both throw logic_error.
    EXPECT_THROW(t.AddReadOnly(u"ONE", 2, VarType::I4, get), std::logic_error);
    EXPECT_THROW(t.AddReadOnly(u"Two", 1, VarType::I4, get), std::logic_error);
}

TEST(MemberTable, PutAndGetConvertValues) {
    Thing thing;
    const auto& t = Table();
    // Putting the text "2,5" into the I4 Count reads the comma as a decimal point and rounds 2.5
    // half to even, giving 2.
    EXPECT_EQ(t.Invoke(thing, 10, com::DISPATCH_PROPERTYPUT, {Variant(u"2,5")}, nullptr, nullptr, nullptr),
              com::S_OK);
    EXPECT_EQ(thing.Count, 2);
    // The number 17 put into the BStr property Name becomes the text "17".
    EXPECT_EQ(t.Invoke(thing, 11, com::DISPATCH_PROPERTYPUT, {Variant(17)}, nullptr, nullptr, nullptr),
              com::S_OK);
    EXPECT_EQ(thing.Name, u"17");
    // 31.12.1899 is one day after day zero, 30.12.1899, so When becomes 1.0.
    EXPECT_EQ(
        t.Invoke(thing, 12, com::DISPATCH_PROPERTYPUT, {Variant(u"31.12.1899")}, nullptr, nullptr, nullptr),
        com::S_OK);
    EXPECT_DOUBLE_EQ(thing.When, 1.0);

    Variant result;
    EXPECT_EQ(t.Invoke(thing, 13, com::DISPATCH_PROPERTYGET, {}, &result, nullptr, nullptr), com::S_OK);
    EXPECT_EQ(result, Variant::FromRawBool(1));
    thing.Count = 7;
    // Half is read with both the PROPERTYGET and METHOD flags; the getter returns the double 7 /
    // 2.0 = 3.5, and the table converts it to the declared R4, so the result equals Variant(3.5f).
    EXPECT_EQ(
        t.Invoke(thing, 14, com::DISPATCH_PROPERTYGET | com::DISPATCH_METHOD, {}, &result, nullptr, nullptr),
        com::S_OK);
    EXPECT_EQ(result, Variant(3.5f));
}

TEST(MemberTable, MethodsTakeArgumentsInNaturalOrder) {
    Thing thing;
    Variant result;
    // Arguments are given first to last: "2" is the I4 and "0,25" the R8, so the sum is 2 + 0.25 =
    // 2.25.
    EXPECT_EQ(Table().Invoke(thing, 20, com::DISPATCH_METHOD, {Variant(u"2"), Variant(u"0,25")}, &result,
                             nullptr, nullptr),
              com::S_OK);
    EXPECT_EQ(result, Variant(2.25));
}

TEST(MemberTable, CallErrors) {
    Thing thing;
    struct Case {
        com::DISPID id;
        uint16_t flags;
        std::vector<Variant> args;
        com::HRESULT expected;
    };
    const Case cases[] = {
        {13, com::DISPATCH_PROPERTYPUT, {Variant(1)}, com::DISP_E_MEMBERNOTFOUND},     // read-only
        {21, com::DISPATCH_PROPERTYPUT, {Variant(1)}, com::DISP_E_MEMBERNOTFOUND},     // a method
        {10, com::DISPATCH_METHOD, {}, com::DISP_E_MEMBERNOTFOUND},                    // property called
        {21, com::DISPATCH_PROPERTYGET, {}, com::DISP_E_MEMBERNOTFOUND},               // method read
        {999, com::DISPATCH_PROPERTYGET, {}, com::DISP_E_MEMBERNOTFOUND},              // no such DISPID
        {20, com::DISPATCH_METHOD, {Variant(1)}, com::DISP_E_BADPARAMCOUNT},           // too few
        {21, com::DISPATCH_METHOD, {Variant(1)}, com::DISP_E_BADPARAMCOUNT},           // too many
        {10, com::DISPATCH_PROPERTYGET, {Variant(1)}, com::DISP_E_BADPARAMCOUNT},      // get with argument
        {10, com::DISPATCH_PROPERTYPUT, {}, com::DISP_E_BADPARAMCOUNT},                // put without value
        {10, com::DISPATCH_PROPERTYPUT, {Variant(u"ten")}, com::DISP_E_TYPEMISMATCH},  // not a number
        {12, com::DISPATCH_PROPERTYPUT, {Variant(u"someday")}, com::DISP_E_TYPEMISMATCH},  // not a date
    };
    // Count is reset to 5 before each case, so any refused call that ran a setter or method body
    // would show up as a changed Count.
    for (const Case& c : cases) {
        thing.Count = 5;
        EXPECT_EQ(Table().Invoke(thing, c.id, c.flags, c.args, nullptr, nullptr, nullptr), c.expected)
            << c.id;
        EXPECT_EQ(thing.Count, 5) << "a refused call changed the object: " << c.id;
    }
    uint32_t argErr = 0;
    // The second argument "x" fails to convert, and argErr reports its index 1, counted first to
    // last as the arguments were given.
    EXPECT_EQ(Table().Invoke(thing, 20, com::DISPATCH_METHOD, {Variant(1), Variant(u"x")}, nullptr, nullptr,
                             &argErr),
              com::DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 1u);
}

TEST(MemberTable, ExceptionsBecomeDispatchExceptionsWithTheirText) {
    Thing thing;
    com::ExcepInfo info;
    // Id is given "explode" in lower case; the runtime_error text becomes the description, and
    // Count stays 99 because the method set it before throwing.
    EXPECT_EQ(Table().Invoke(thing, Id(u"explode"), com::DISPATCH_METHOD, {}, nullptr, &info, nullptr),
              com::DISP_E_EXCEPTION);
    EXPECT_EQ(info.Source, u"Test.Thing");
    EXPECT_EQ(info.Description, u"Нет связи");
    EXPECT_EQ(thing.Count, 99);

    com::ExcepInfo unknown;
    // An int thrown by the Strange getter still gives DISP_E_EXCEPTION with the source set, but
    // with an empty description.
    EXPECT_EQ(
        Table().Invoke(thing, Id(u"Strange"), com::DISPATCH_PROPERTYGET, {}, nullptr, &unknown, nullptr),
        com::DISP_E_EXCEPTION);
    EXPECT_EQ(unknown.Source, u"Test.Thing");
    EXPECT_EQ(unknown.Description, u"");
}

}  // namespace
