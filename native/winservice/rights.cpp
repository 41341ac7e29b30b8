// Who may change what the service trusts (see rights.h).
#include "rights.h"

#include "command_line.h"
#include "event_log.h"
#include "files.h"
#include "settings.h"
#include "trace.h"

#ifdef _WIN32
#include <aclapi.h>
#include <sddl.h>
#endif

#include <algorithm>
#include <cstring>

namespace vyx {

namespace {

// Groups whose members are every or any local user (or anonymous callers):
// a right they hold is a right every local user holds.
constexpr std::string_view kBroadSids[] = {
    "S-1-1-0",      // Everyone
    "S-1-2-0",      // LOCAL
    "S-1-2-1",      // CONSOLE LOGON
    "S-1-5-1",      // DIALUP
    "S-1-5-2",      // NETWORK
    "S-1-5-3",      // BATCH
    "S-1-5-4",      // INTERACTIVE
    "S-1-5-6",      // SERVICE
    "S-1-5-7",      // ANONYMOUS LOGON
    "S-1-5-11",     // Authenticated Users
    "S-1-5-13",     // TERMINAL SERVER USER
    "S-1-5-14",     // REMOTE INTERACTIVE LOGON
    "S-1-5-32-545", // Users
    "S-1-5-32-546", // Guests
    "S-1-5-32-547", // Power Users
    "S-1-5-32-555", // Remote Desktop Users
    "S-1-15-2-1",   // ALL APPLICATION PACKAGES
};
// Relative identifiers of a domain's Users, Guests and Computers groups.
constexpr std::string_view kBroadDomainRids[] = {"-513", "-514", "-515"};

constexpr std::string_view kTrustedSids[] = {
    "S-1-5-18",                                                       // SYSTEM
    "S-1-5-32-544",                                                   // Administrators
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", // TrustedInstaller
};

TrusteeKind kindOf(const std::string& sid) {
    for (std::string_view broad : kBroadSids) {
        if (sid == broad) {
            return TrusteeKind::broad;
        }
    }
    if (sid.rfind("S-1-5-21-", 0) == 0) {
        for (std::string_view rid : kBroadDomainRids) {
            if (sid.size() > rid.size() && sid.compare(sid.size() - rid.size(), rid.size(), rid) == 0 &&
                std::count(sid.begin(), sid.end(), '-') == 7) {
                return TrusteeKind::broad;
            }
        }
    }
    for (std::string_view trusted : kTrustedSids) {
        if (sid == trusted) {
            return TrusteeKind::trusted;
        }
    }
    return TrusteeKind::other;
}

// Generic rights as the file system maps them.
ACCESS_MASK mapped(ACCESS_MASK mask) {
    const ACCESS_MASK generic = mask;
    mask &= ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
    mask |= (generic & GENERIC_READ) != 0 ? FILE_GENERIC_READ : 0;
    mask |= (generic & GENERIC_WRITE) != 0 ? FILE_GENERIC_WRITE : 0;
    mask |= (generic & GENERIC_EXECUTE) != 0 ? FILE_GENERIC_EXECUTE : 0;
    mask |= (generic & GENERIC_ALL) != 0 ? FILE_ALL_ACCESS : 0;
    return mask;
}

std::string sidString(PSID sid) {
    LPSTR text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text)) {
        return "";
    }
    std::string value = text;
    LocalFree(text);
    return value;
}

// DOMAIN\name, or the name alone for the groups Windows names without a
// domain or under the built-in domains; empty when no account has the SID.
void nameOf(PSID sid, WriteGrant& grant) {
    DWORD nameSize = 0;
    DWORD domainSize = 0;
    SID_NAME_USE use = SidTypeUnknown;
    LookupAccountSidA(nullptr, sid, nullptr, &nameSize, nullptr, &domainSize, &use);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || nameSize == 0) {
        return;
    }
    std::string name(nameSize, '\0');
    std::string domain(domainSize == 0 ? 1 : domainSize, '\0');
    domainSize = static_cast<DWORD>(domain.size());
    if (!LookupAccountSidA(nullptr, sid, name.data(), &nameSize, domain.data(), &domainSize, &use)) {
        return;
    }
    // The sizes on success are not documented: the texts end at their zeros.
    name.resize(std::strlen(name.c_str()));
    domain.resize(std::strlen(domain.c_str()));
    grant.use = use;
    grant.domain = domain;
    const bool plain = domain.empty() || use == SidTypeWellKnownGroup || use == SidTypeAlias;
    grant.name = plain ? name : domain + "\\" + name;
}

struct Entry {
    PSID sid;
    bool allow;
    bool inherited;
    ACCESS_MASK mask;
};

// The entries that apply to the object itself, in order; false when the
// list is malformed.
bool entriesOf(PACL acl, std::vector<Entry>& entries) {
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        LPVOID ace = nullptr;
        if (!GetAce(acl, i, &ace)) {
            return false;
        }
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        const BYTE type = header->AceType;
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) {
            continue;
        }
        // Allowed entries with or without a condition (a conditional grant
        // is taken as granted: it may be), and unconditional denials (a
        // conditional one may not apply).
        const bool allow = type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
        const bool deny = type == ACCESS_DENIED_ACE_TYPE;
        if (!allow && !deny) {
            continue;
        }
        const auto* body = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        PSID sid = const_cast<DWORD*>(&body->SidStart);
        const std::size_t sidRoom = header->AceSize - offsetof(ACCESS_ALLOWED_ACE, SidStart);
        if (header->AceSize < sizeof(ACCESS_ALLOWED_ACE) || !IsValidSid(sid) || GetLengthSid(sid) > sidRoom) {
            return false;
        }
        entries.push_back(Entry{sid, allow, (header->AceFlags & INHERITED_ACE) != 0, mapped(body->Mask)});
    }
    return true;
}

constexpr const char* kOwnerRights = "S-1-3-4";

// The owner as a grant of what it may change; none when it may change
// nothing or is unknown.
void addOwner(PSID owner, ACCESS_MASK may, bool named, RightsReading& reading) {
    if (owner == nullptr || !IsValidSid(owner) || may == 0) {
        return;
    }
    WriteGrant grant;
    grant.sid = sidString(owner);
    grant.kind = kindOf(grant.sid);
    grant.rights = may;
    grant.owner = true;
    if (named) {
        nameOf(owner, grant);
    }
    reading.grants.push_back(std::move(grant));
}

} // namespace

ACCESS_MASK changingRights(bool folder) {
    return folder ? FILE_ADD_FILE | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER
                  : FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC | WRITE_OWNER;
}

RightsReading readWriteGrants(const std::string& path, bool folder, bool named) {
    RightsReading reading;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PSID owner = nullptr;
    reading.error = GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT,
                                          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                          nullptr, &acl, nullptr, &descriptor);
    if (reading.error != ERROR_SUCCESS) {
        return reading;
    }
    const ACCESS_MASK changing = changingRights(folder);
    if (acl == nullptr) {
        reading.grants.push_back(WriteGrant{"S-1-1-0", "Everyone", "", SidTypeWellKnownGroup,
                                            TrusteeKind::broad, changing, false});
        addOwner(owner, WRITE_DAC, named, reading);
        LocalFree(descriptor);
        return reading;
    }
    std::vector<Entry> entries;
    if (!entriesOf(acl, entries)) {
        LocalFree(descriptor);
        reading.error = ERROR_INVALID_DATA;
        return reading;
    }
    // Per trustee: what it was denied so far, what it was granted, and
    // whether an inherited entry granted any of it (an explicit entry that
    // adds nothing does not make the grant removable on its own).
    struct Tally {
        PSID sid;
        ACCESS_MASK denied = 0;
        ACCESS_MASK granted = 0;
        bool fromInherited = false;
    };
    std::vector<Tally> tallies;
    ACCESS_MASK deniedToEveryone = 0;
    PSID everyone = nullptr;
    ConvertStringSidToSidA("S-1-1-0", &everyone);
    for (const Entry& entry : entries) {
        auto tally = std::find_if(tallies.begin(), tallies.end(),
                                  [&entry](const Tally& t) { return EqualSid(t.sid, entry.sid); });
        if (tally == tallies.end()) {
            tallies.push_back(Tally{entry.sid});
            tally = tallies.end() - 1;
        }
        if (!entry.allow) {
            tally->denied |= entry.mask;
            if (everyone != nullptr && EqualSid(entry.sid, everyone)) {
                deniedToEveryone |= entry.mask;
            }
            continue;
        }
        const ACCESS_MASK gained =
            entry.mask & changing & ~tally->denied & ~deniedToEveryone & ~tally->granted;
        tally->granted |= gained;
        tally->fromInherited = tally->fromInherited || (gained != 0 && entry.inherited);
    }
    LocalFree(everyone);
    // Without an OWNER RIGHTS entry the owner may always change the DACL;
    // with one, the owner has what such entries grant, and no more.
    ACCESS_MASK ownerMay = WRITE_DAC;
    for (const Tally& tally : tallies) {
        const std::string sid = sidString(tally.sid);
        if (sid == kOwnerRights) {
            ownerMay = tally.granted;
            continue;
        }
        if (tally.granted == 0) {
            continue;
        }
        WriteGrant grant;
        grant.sid = sid;
        grant.kind = kindOf(grant.sid);
        grant.rights = tally.granted;
        grant.inherited = tally.fromInherited;
        if (named) {
            nameOf(tally.sid, grant);
        }
        reading.grants.push_back(std::move(grant));
    }
    addOwner(owner, ownerMay, named, reading);
    LocalFree(descriptor); // the entries' SIDs lay inside it
    return reading;
}

void nameTrustee(WriteGrant& grant) {
    PSID sid = nullptr;
    if (ConvertStringSidToSidA(grant.sid.c_str(), &sid)) {
        nameOf(sid, grant);
        LocalFree(sid);
    }
}

std::string trusteeText(const WriteGrant& grant) {
    return grant.name.empty() ? grant.sid : grant.name + " (" + grant.sid + ")";
}

std::string grantWords(const WriteGrant& grant, bool folder) {
    std::vector<std::string> words;
    auto has = [&grant](ACCESS_MASK rights) { return (grant.rights & rights) != 0; };
    if (folder) {
        if (has(FILE_ADD_FILE)) {
            words.push_back("create files in it");
        }
        if (has(FILE_DELETE_CHILD)) {
            words.push_back("delete files in it");
        }
    } else if (has(FILE_WRITE_DATA | FILE_APPEND_DATA)) {
        words.push_back("write it");
    }
    if (has(DELETE)) {
        words.push_back("delete it");
    }
    if (has(WRITE_DAC | WRITE_OWNER)) {
        words.push_back("change its permissions");
    }
    std::string text = grant.owner ? "owns it and may" : "may";
    for (std::size_t i = 0; i < words.size(); ++i) {
        text += (i == 0 ? " " : i + 1 == words.size() ? " and " : ", ") + words[i];
    }
    return text;
}

std::string icaclsFix(const std::string& path, const WriteGrant& grant) {
    if (grant.owner) {
        return commandLine({"icacls", path, "/setowner", "*S-1-5-32-544"});
    }
    const std::string remove = commandLine({"icacls", path, "/remove:g", "*" + grant.sid});
    return grant.inherited ? commandLine({"icacls", path, "/inheritance:d"}) + " && " + remove : remove;
}

std::vector<ProgramCandidate> programCandidates(std::string_view line) {
    std::vector<ProgramCandidate> candidates;
    const std::size_t start = std::min(line.find_first_not_of(" \t"), line.size());
    line.remove_prefix(start);
    if (!line.empty() && line.front() == '"') {
        const std::size_t close = line.find('"', 1);
        candidates.push_back({std::string(line.substr(1, close - 1)),
                              std::string(close == std::string_view::npos ? "" : line.substr(close + 1))});
        return candidates;
    }
    for (std::size_t at = 1; at <= line.size(); ++at) {
        const bool blank = at < line.size() && (line[at] == ' ' || line[at] == '\t');
        const bool before = line[at - 1] == ' ' || line[at - 1] == '\t';
        if ((at == line.size() || blank) && !before) {
            candidates.push_back({std::string(line.substr(0, at)), std::string(line.substr(at))});
        }
    }
    return candidates;
}

std::string withExeExtension(const std::string& name) {
#ifdef _WIN32
    const std::size_t nameStart = name.find_last_of("\\/:");
#else
    const std::size_t nameStart = name.find_last_of('/');
#endif
    const std::size_t dot = name.find('.', nameStart == std::string::npos ? 0 : nameStart + 1);
    return dot == std::string::npos ? name + ".exe" : name;
}

std::string unquotedProgramText(const std::string& key, const std::vector<ProgramCandidate>& candidates,
                                std::size_t runs, std::size_t intended, const std::string& runsFile,
                                const std::string& intendedFile) {
    std::string text = key + ": the program's path holds blanks and is not quoted: ";
    if (runs != intended) {
        text += "CreateProcessA runs " + runsFile + ", not " + intendedFile;
    } else {
        text += "CreateProcessA tries ";
        for (std::size_t i = 0; i < intended; ++i) {
            text += (i == 0 ? "" : ", ") + withExeExtension(candidates[i].name);
        }
        text += " before " + intendedFile + ", and whoever can create " +
                (intended > 1 ? "one of them" : "it") + " runs it as the service";
    }
    return text + "; write instead: " + key + "=\"" + candidates[intended].name + "\"" +
           candidates[intended].rest;
}

namespace {

bool fullPathName(const std::string& name) {
#ifdef _WIN32
    return (name.size() >= 3 && name[1] == ':' && (name[2] == '\\' || name[2] == '/')) ||
           (name.size() >= 2 && (name[0] == '\\' || name[0] == '/') && (name[1] == '\\' || name[1] == '/'));
#else
    return !name.empty() && name[0] == '/';
#endif
}

bool isFileAt(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The service's cheap reading of an unquoted line: only candidates that are
// full paths are looked at, the intended program taken as the last of them
// that exists.
std::string unquotedPathWarning(const char* key, const std::string& line) {
    const std::vector<ProgramCandidate> candidates = programCandidates(line);
    std::vector<std::size_t> existing;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::string file = withExeExtension(candidates[i].name);
        if (fullPathName(file) && isFileAt(file)) {
            existing.push_back(i);
        }
    }
    if (existing.empty() || existing.back() == 0 || line[line.find_first_not_of(" \t")] == '"') {
        return "";
    }
    return unquotedProgramText(key, candidates, existing.front(), existing.back(),
                               withExeExtension(candidates[existing.front()].name),
                               withExeExtension(candidates[existing.back()].name));
}

} // namespace

void auditInstallation(const char* startedPath) {
    // The program by the name it was started under, in the folder its
    // properties file was found in (a path cut at a blank names no file and
    // is passed over).
    const std::string properties = settings.propFilePath;
    const std::string started = startedPath == nullptr ? "" : startedPath;
#ifdef _WIN32
    const std::size_t nameAt = started.find_last_of("\\/:");
    const std::size_t folderEnd = properties.find_last_of("\\/:");
#else
    const std::size_t nameAt = started.find_last_of('/');
    const std::size_t folderEnd = properties.find_last_of('/');
#endif
    const std::string program =
        (folderEnd == std::string::npos ? "" : properties.substr(0, folderEnd + 1)) +
        withExeExtension(nameAt == std::string::npos ? started : started.substr(nameAt + 1));
    struct Object {
        std::string path;
        bool folder;
        const char* consequence;
    };
    const Object objects[] = {
        {folderPart(program), true, "whoever can put files in it runs programs as the service"},
        {program, false, "whoever can replace it runs programs as the service"},
        {properties, false, "whoever can edit it runs commands as the service"},
    };
    std::string found;
    for (const Object& object : objects) {
        if (object.path.empty()) {
            continue;
        }
        for (WriteGrant& grant : readWriteGrants(object.path, object.folder, false).grants) {
            if (grant.kind == TrusteeKind::broad) {
                nameTrustee(grant);
                found += (found.empty() ? "" : "; ") + object.path + ": " + trusteeText(grant) + " " +
                         grantWords(grant, object.folder) + "; " + object.consequence;
            }
        }
    }
    if (!found.empty()) {
        const std::string text = "Any local user can change what the service runs: " + found +
                                 " (vyxctl check gives the icacls lines that fix it)";
        SvcReportText(EVENTLOG_WARNING_TYPE, text.c_str());
        traceFormat("WARNING: %s", text.c_str());
    }
    const std::pair<const char*, const std::string*> commands[] = {
        {"startcmd", &settings.startfullPath},
        {"stopcmd", &settings.stopfullPath},
        {"killcmd", &settings.killProcessCmd},
    };
    for (const auto& [key, line] : commands) {
        const std::string warning = unquotedPathWarning(key, *line);
        if (!warning.empty()) {
            SvcReportText(EVENTLOG_WARNING_TYPE, warning.c_str());
            traceFormat("WARNING: %s", warning.c_str());
        }
    }
}

} // namespace vyx
