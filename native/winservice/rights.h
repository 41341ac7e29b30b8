// Who may change what the service trusts: the write rights a file's or a
// folder's DACL grants (inherited entries included, generic rights mapped to
// file rights), each trustee judged as a broad group, a trusted one, or some
// other account; and the command lines whose program path holds a blank
// without quotes. The service runs both audits at every start for its own
// files and warns in the event log; vyxctl check builds its own on them.
#pragma once

#include "win32.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vyx {

enum class TrusteeKind {
    broad,   // Everyone, Authenticated Users, Users, Interactive, Guests, Anonymous and their like
    trusted, // SYSTEM, TrustedInstaller, Administrators
    other,   // any other account or group: only the caller can judge it
};

// One trustee that may change the object.
struct WriteGrant {
    std::string sid;    // "S-1-1-0"
    std::string name;   // "Everyone", "Users", "DOMAIN\name"; empty when no account has the SID
    std::string domain; // the account's domain ("NT AUTHORITY", "BUILTIN", "NT SERVICE", a machine's)
    SID_NAME_USE use = SidTypeUnknown;
    TrusteeKind kind = TrusteeKind::other;
    ACCESS_MASK rights = 0; // the granted rights that change the object, generic ones mapped
    bool inherited = false; // some of the rights granted by inherited entries
    // The object's owner, who may change its DACL whatever the DACL says
    // (`rights` then holds WRITE_DAC), unless an OWNER RIGHTS entry limits
    // it to what that entry grants.
    bool owner = false;
};

struct RightsReading {
    DWORD error = 0; // non-zero: the security could not be read (GetNamedSecurityInfoA's error)
    std::vector<WriteGrant> grants; // in the order of their first entries, then the owner
};

// The rights that change a file (write, append, delete, its DACL or owner),
// or a folder (create or delete files in it, delete it, its DACL or owner).
ACCESS_MASK changingRights(bool folder);
// Evaluates the DACL of `path` as access checks do, entry by entry in order:
// a right denied to a trustee (or to Everyone) before it is granted is not
// granted; entries that only pass to children are skipped; a conditional
// entry is taken as granting what it says, never as denying (its condition
// may hold for the trustee, or not). A null DACL grants Everyone
// everything. The owner follows, with what it may change. Without `named`
// the grants carry their SIDs and kinds only (a name lookup may wait on a
// domain controller).
RightsReading readWriteGrants(const std::string& path, bool folder, bool named = true);
// Gives the grant the name, domain and use of the account its SID names.
void nameTrustee(WriteGrant& grant);

// "Everyone (S-1-1-0)"; an account without a name as its SID alone.
std::string trusteeText(const WriteGrant& grant);
// What the grant lets its trustee do, e.g. "may write it, delete it".
std::string grantWords(const WriteGrant& grant, bool folder);
// The icacls command that takes the grant away ("/inheritance:d" first when
// it is inherited, since an inherited entry cannot be removed by itself), or
// for an owner that gives the object to Administrators ("/setowner").
std::string icaclsFix(const std::string& path, const WriteGrant& grant);

// How CreateProcessA splits a command line into candidate program names when
// given no application name: the quoted text when it begins with a quote,
// else the text up to the first blank and then up to each later blank.
struct ProgramCandidate {
    std::string name;
    std::string rest; // the line after this name: the arguments
};
std::vector<ProgramCandidate> programCandidates(std::string_view commandLine);
// The candidate name as CreateProcessA opens it: ".exe" added when the file
// name has no extension.
std::string withExeExtension(const std::string& name);

// The error text for an unquoted command line whose program path holds
// blanks: the files CreateProcessA tries before the intended one (candidate
// `intended`), or that it runs another (`runs`); and the line to write.
std::string unquotedProgramText(const std::string& key, const std::vector<ProgramCandidate>& candidates,
                                std::size_t runs, std::size_t intended, const std::string& runsFile,
                                const std::string& intendedFile);

// The service's own audit at start, once the properties are read: the
// folder of settings.propFilePath, the program started as `startedPath`
// (argv[0]) in it, the properties file, and each command line that names a
// full path with blanks unquoted. Writes one warning entry to the event log
// and a trace line for each kind found; never stops the start. Names are
// looked up only for the grants it reports. The service runs it once it has
// reported itself to the service control manager.
void auditInstallation(const char* startedPath);

} // namespace vyx
