// zemta-members: prints the reference of the driver's automation members in
// Markdown, straight from the member table the driver serves its clients from, so
// that the reference cannot disagree with the code. The build runs it and installs
// its output; a member without a description stops the build.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/automation/driver_members.h"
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

// zemta-members [FILE]: the reference to standard output, or written whole to FILE.
int main(int argc, char** argv) {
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
    // Written under a temporary name and renamed, so a failed run leaves no half file
    // that the build would take for done.
    const std::string file = argv[1], temporary = file + ".tmp";
    {
        std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
        stream << out.str();
        if (!stream.flush()) {
            std::cerr << "zemta-members: cannot write " << temporary << "\n";
            std::remove(temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), file.c_str()) != 0) {
        std::cerr << "zemta-members: cannot write " << file << "\n";
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
