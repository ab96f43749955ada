// zemta-members: prints the reference of the driver's automation members in
// Markdown, straight from the member table the driver serves its clients from, so
// that the reference cannot disagree with the code. The build runs it and installs
// its output; a member without a description stops the build.

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "driver/automation/driver_members.h"
#include "platform/io/whole_file.h"
#include "platform/text/text.h"
#include "tools/zemta-members/member_descriptions.h"

namespace {

const char* TypeName(com::VarType type) {
    switch (type) {
        case com::VarType::Empty:
            return "";
        case com::VarType::I4:
            return "long";
        case com::VarType::R4:
            return "float";
        case com::VarType::R8:
            return "double";
        case com::VarType::Date:
            return "date";
        case com::VarType::BStr:
            return "text";
        case com::VarType::Bool:
            return "bool";
    }
    return "?";
}

std::string Kind(const com::MemberInfo& member) {
    switch (member.Kind) {
        case com::MemberKind::Method:
            return "method";
        case com::MemberKind::Get:
            return "read-only property";
        case com::MemberKind::Put:
            return "write-only property";
        case com::MemberKind::GetPut:
            return "property";
    }
    return "?";
}

// "text", or for a method its arguments and result: "(long, text) -> long".
std::string Types(const com::MemberInfo& member) {
    if (member.Kind != com::MemberKind::Method) return TypeName(member.ValueType);
    std::string out = "(";
    for (size_t i = 0; i < member.ArgTypes.size(); ++i)
        out += (i ? ", " : "") + std::string(TypeName(member.ArgTypes[i]));
    out += ")";
    if (member.ValueType != com::VarType::Empty) out += std::string(" -> ") + TypeName(member.ValueType);
    return out;
}

std::string Hex(com::DISPID id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(id));
    return text;
}

// A table cell: a '|' of the text would end the cell.
std::string Cell(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

constexpr const char* kUsage =
    "usage: zemta-members [FILE]\n"
    "Prints the reference of the driver's automation members (ZemtaDriver.ZemtaOLEDriver) in\n"
    "Markdown, from the member table the driver serves its clients from: to standard output,\n"
    "or written whole to FILE. Ends with status 1 when a member has no description in\n"
    "tools/zemta-members/member_descriptions.cpp or a description names no member.\n"
    "  -h, --help  print this text and end\n";

// zemta-members [FILE]: the reference to standard output, or written whole to FILE.
int main(int argc, char** argv) {
    if (argc > 1) {
        const std::string arg = argv[1];
        if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        // An option is no file name: "--output" would otherwise become a file of that name.
        if ((arg.size() > 1 && arg[0] == '-') || argc > 2) {
            std::cerr << "zemta-members: " << (argc > 2 ? "one FILE at most" : "unknown option " + arg)
                      << "\n"
                      << kUsage;
            return 2;
        }
    }
    const auto& members = DriverMembers().Members();
    const auto& descriptions = MemberDescriptions();

    // Every member needs its line, and every line its member.
    std::vector<std::string> missing, stale;
    for (const com::MemberInfo& member : members)
        if (!descriptions.count(member.Name)) missing.push_back(text::Utf16ToUtf8(member.Name));
    for (const auto& [name, meaning] : descriptions) {
        bool found = std::any_of(members.begin(), members.end(),
                                 [&](const com::MemberInfo& member) { return member.Name == name; });
        if (!found) stale.push_back(text::Utf16ToUtf8(name));
    }
    if (!missing.empty() || !stale.empty()) {
        for (const std::string& name : missing)
            std::cerr << "zemta-members: member " << name
                      << " has no description in tools/zemta-members/member_descriptions.cpp\n";
        for (const std::string& name : stale)
            std::cerr << "zemta-members: tools/zemta-members/member_descriptions.cpp describes " << name
                      << ", which the driver does not have\n";
        return 1;
    }

    std::vector<const com::MemberInfo*> sorted;
    for (const com::MemberInfo& member : members) sorted.push_back(&member);
    std::sort(sorted.begin(), sorted.end(), [](const com::MemberInfo* a, const com::MemberInfo* b) {
        return text::LowerCase(text::Utf16ToUtf8(a->Name)) < text::LowerCase(text::Utf16ToUtf8(b->Name));
    });

    std::ostringstream out;
    out << "# ZemtaDriver.ZemtaOLEDriver: members\n\n"
           "Generated from the driver's own member table. Clients call members by name (any letter\n"
           "case) through `com::OleObject`: `Get` and `Put` for properties, `Call` for methods.\n"
           "A command method always succeeds as a call; its outcome is in `LastError` (0 = success)\n"
           "and `LastErrorMessage`. Texts are UTF-16; booleans read back as 1 or 0; dates are days\n"
           "since 30 December 1899.\n\n"
        << sorted.size() << " members.\n\n"
        << "| Name | DISPID | Kind | Type | Meaning |\n"
           "|---|---|---|---|---|\n";
    for (const com::MemberInfo* member : sorted) {
        out << "| `" << text::Utf16ToUtf8(member->Name) << "` | " << Hex(member->Id) << " | " << Kind(*member)
            << " | " << Types(*member) << " | " << Cell(descriptions.at(member->Name)) << " |\n";
    }
    if (argc < 2) {
        std::cout << out.str();
        return std::cout.good() ? 0 : 1;
    }
    // Replaced whole, so a failed run leaves no half file that the build would take for done.
    try {
        io::ReplaceFileWhole(argv[1], out.str());
    } catch (const std::system_error& e) {
        std::cerr << "zemta-members: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
