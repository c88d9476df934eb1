// Simulated schtasks, for tests and the Windows client test under Wine: the command lines the
// client and its uninstaller use, with the task's XML definition kept as the Task Scheduler keeps
// it. Accepted, as schtasks documents them:
//   schtasks /create /tn NAME /xml FILE [/f]      registers the task defined in FILE
//   schtasks /query [/tn NAME] /xml [ONE]         prints the definition(s)
//   schtasks /delete /tn NAME /f                  deletes the task
// Options are matched ignoring case, in any order. Every other documented option (remote
// machines, /ru and /rp, the schedule options of /create without /xml, /fo, /v, /hresult, …) and
// the other commands exist but are not simulated: they fail and say so on stderr. What schtasks
// refuses (an unknown option, one given twice, a missing value, /xml together with schedule
// options, a malformed definition) fails with its message and exit status 1.
//
// State, in $HALVORA_SIM_DIR as the other simulated tools keep theirs:
//   journal.jsonl      one JSON array per run: "schtasks" and every argument
//   no_admin           when present, creating and deleting fail with "Access is denied"
//   fail               lines of "program arg arg…"; a run whose arguments begin with one fails
//   hang               lines as in fail; such a run is journalled and never answers until killed
//   tasks/NAME.xml     each registered task's definition in UTF-8, as it was given (names are
//                      matched ignoring case, as the Task Scheduler does)
//
// Plain C++ without POSIX calls, so that it builds with a MinGW cross compiler for Windows too.
#include "sim_common.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace halvora::sim {
namespace {

namespace fs = std::filesystem;

const char* const TASK_NAMESPACE = "http://schemas.microsoft.com/windows/2004/02/mit/task";
const char* const NOT_FOUND = "ERROR: The system cannot find the file specified.\n";

fs::path state_dir;

// XML's white space, which is all a definition may hold between elements.
const char* const XML_BLANKS = " \t\r\n";

// --- Text -------------------------------------------------------------------------------------

void append_utf8(std::string* out, unsigned long cp) {
    if (cp < 0x80) {
        *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out += static_cast<char>(0xc0 | (cp >> 6));
        *out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        *out += static_cast<char>(0xe0 | (cp >> 12));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        *out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        *out += static_cast<char>(0xf0 | (cp >> 18));
        *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        *out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

// A definition file as text: UTF-16 (either order, by its byte order mark, or little-endian when
// its second byte is zero) or UTF-8. False for an odd number of UTF-16 bytes.
bool decode_file(const std::string& bytes, std::string* text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    bool utf16 = false;
    bool big_endian = false;
    std::size_t at = 0;
    if (bytes.size() >= 2 && byte(0) == 0xff && byte(1) == 0xfe) {
        utf16 = true;
        at = 2;
    } else if (bytes.size() >= 2 && byte(0) == 0xfe && byte(1) == 0xff) {
        utf16 = big_endian = true;
        at = 2;
    } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xef\xbb\xbf") == 0) {
        *text = bytes.substr(3);
        return true;
    } else if (bytes.size() >= 2 && byte(1) == 0) {
        utf16 = true;
    }
    if (!utf16) {
        *text = bytes;
        return true;
    }
    if ((bytes.size() - at) % 2 != 0)
        return false;
    text->clear();
    for (std::size_t i = at; i + 1 < bytes.size(); i += 2) {
        unsigned long unit =
            big_endian ? (byte(i) << 8 | byte(i + 1)) : (byte(i + 1) << 8 | byte(i));
        if (unit >= 0xd800 && unit < 0xdc00 && i + 3 < bytes.size()) {
            const unsigned long low =
                big_endian ? (byte(i + 2) << 8 | byte(i + 3)) : (byte(i + 3) << 8 | byte(i + 2));
            if (low >= 0xdc00 && low < 0xe000) {
                unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
                i += 2;
            }
        }
        append_utf8(text, unit);
    }
    return true;
}

// --- The task definition ------------------------------------------------------------------------

// Every element name of the Task Scheduler's schema (version 1.2 and later); a name outside it is
// "an unexpected node". Where an element may stand is not checked.
const std::set<std::string> SCHEMA_ELEMENTS = {"Task",
                                               "RegistrationInfo",
                                               "URI",
                                               "SecurityDescriptor",
                                               "Source",
                                               "Date",
                                               "Author",
                                               "Version",
                                               "Description",
                                               "Documentation",
                                               "Triggers",
                                               "BootTrigger",
                                               "RegistrationTrigger",
                                               "IdleTrigger",
                                               "TimeTrigger",
                                               "EventTrigger",
                                               "LogonTrigger",
                                               "SessionStateChangeTrigger",
                                               "CalendarTrigger",
                                               "Enabled",
                                               "StartBoundary",
                                               "EndBoundary",
                                               "ExecutionTimeLimit",
                                               "Repetition",
                                               "Interval",
                                               "Duration",
                                               "StopAtDurationEnd",
                                               "Delay",
                                               "UserId",
                                               "StateChange",
                                               "Subscription",
                                               "ValueQueries",
                                               "Value",
                                               "RandomDelay",
                                               "ScheduleByDay",
                                               "ScheduleByWeek",
                                               "ScheduleByMonth",
                                               "ScheduleByMonthDayOfWeek",
                                               "DaysInterval",
                                               "WeeksInterval",
                                               "DaysOfWeek",
                                               "Monday",
                                               "Tuesday",
                                               "Wednesday",
                                               "Thursday",
                                               "Friday",
                                               "Saturday",
                                               "Sunday",
                                               "Months",
                                               "January",
                                               "February",
                                               "March",
                                               "April",
                                               "May",
                                               "June",
                                               "July",
                                               "August",
                                               "September",
                                               "October",
                                               "November",
                                               "December",
                                               "DaysOfMonth",
                                               "Day",
                                               "Weeks",
                                               "Week",
                                               "Principals",
                                               "Principal",
                                               "GroupId",
                                               "LogonType",
                                               "RunLevel",
                                               "DisplayName",
                                               "ProcessTokenSidType",
                                               "RequiredPrivileges",
                                               "Privilege",
                                               "Settings",
                                               "AllowStartOnDemand",
                                               "RestartOnFailure",
                                               "Count",
                                               "MultipleInstancesPolicy",
                                               "DisallowStartIfOnBatteries",
                                               "StopIfGoingOnBatteries",
                                               "AllowHardTerminate",
                                               "StartWhenAvailable",
                                               "NetworkProfileName",
                                               "RunOnlyIfNetworkAvailable",
                                               "WakeToRun",
                                               "Hidden",
                                               "DeleteExpiredTaskAfter",
                                               "IdleSettings",
                                               "StopOnIdleEnd",
                                               "RestartOnIdle",
                                               "WaitTimeout",
                                               "NetworkSettings",
                                               "Name",
                                               "Id",
                                               "Priority",
                                               "RunOnlyIfIdle",
                                               "UseUnifiedSchedulingEngine",
                                               "DisallowStartOnRemoteAppSession",
                                               "MaintenanceSettings",
                                               "Period",
                                               "Deadline",
                                               "Exclusive",
                                               "Volatile",
                                               "Data",
                                               "Actions",
                                               "Exec",
                                               "Command",
                                               "Arguments",
                                               "WorkingDirectory",
                                               "ComHandler",
                                               "ClassId",
                                               "SendEmail",
                                               "Server",
                                               "Subject",
                                               "To",
                                               "Cc",
                                               "Bcc",
                                               "ReplyTo",
                                               "From",
                                               "HeaderFields",
                                               "HeaderField",
                                               "Body",
                                               "Attachments",
                                               "File",
                                               "ShowMessage",
                                               "Title"};

const std::set<std::string> BOOLEAN_ELEMENTS = {"Enabled",
                                                "StopAtDurationEnd",
                                                "AllowStartOnDemand",
                                                "DisallowStartIfOnBatteries",
                                                "StopIfGoingOnBatteries",
                                                "AllowHardTerminate",
                                                "StartWhenAvailable",
                                                "RunOnlyIfNetworkAvailable",
                                                "WakeToRun",
                                                "Hidden",
                                                "StopOnIdleEnd",
                                                "RestartOnIdle",
                                                "RunOnlyIfIdle",
                                                "UseUnifiedSchedulingEngine",
                                                "DisallowStartOnRemoteAppSession",
                                                "Exclusive",
                                                "Volatile"};

const std::map<std::string, std::set<std::string>> ENUM_ELEMENTS = {
    {"LogonType",
     {"S4U", "Password", "InteractiveToken", "InteractiveTokenOrPassword", "ServiceAccount"}},
    {"RunLevel", {"LeastPrivilege", "HighestAvailable"}},
    {"MultipleInstancesPolicy", {"Parallel", "Queue", "IgnoreNew", "StopExisting"}},
};

// One element as read: its name without prefix, the names of the elements it sits in, its text.
struct Element {
    std::string name;
    std::vector<std::string> parents;
    std::string text;
};

struct Definition {
    std::string root_namespace;
    std::vector<Element> elements; // in document order
};

std::string local_name(const std::string& qname) {
    const auto colon = qname.find(':');
    return colon == std::string::npos ? qname : qname.substr(colon + 1);
}

// The value of attribute NAME in a start tag's attribute text; empty when absent.
std::string attribute(const std::string& attrs, const std::string& name) {
    for (std::size_t at = attrs.find(name); at != std::string::npos;
         at = attrs.find(name, at + 1)) {
        if (at > 0 && !std::isspace(static_cast<unsigned char>(attrs[at - 1])))
            continue;
        std::size_t i = at + name.size();
        while (i < attrs.size() && std::isspace(static_cast<unsigned char>(attrs[i])))
            ++i;
        if (i >= attrs.size() || attrs[i] != '=')
            continue;
        ++i;
        while (i < attrs.size() && std::isspace(static_cast<unsigned char>(attrs[i])))
            ++i;
        if (i >= attrs.size() || (attrs[i] != '"' && attrs[i] != '\''))
            continue;
        const auto end = attrs.find(attrs[i], i + 1);
        if (end == std::string::npos)
            return {};
        return attrs.substr(i + 1, end - i - 1);
    }
    return {};
}

// Reads a definition: well-formed XML with one root element. False when it is not.
bool parse_definition(const std::string& xml, Definition* def) {
    std::vector<std::string> open;
    std::vector<std::string> texts;
    bool root_seen = false;
    std::size_t i = 0;
    while (i < xml.size()) {
        if (xml[i] != '<') {
            const auto next = xml.find('<', i);
            const std::string text = xml.substr(i, next == std::string::npos ? next : next - i);
            if (open.empty() && !trimmed(text, XML_BLANKS).empty())
                return false; // text outside the root element
            if (!open.empty())
                texts.back() += text;
            if (next == std::string::npos)
                break;
            i = next;
            continue;
        }
        const auto skip_to = [&](const char* end_mark) {
            const auto end = xml.find(end_mark, i);
            if (end == std::string::npos)
                return false;
            i = end + std::string(end_mark).size();
            return true;
        };
        if (xml.compare(i, 2, "<?") == 0) {
            if (!skip_to("?>"))
                return false;
            continue;
        }
        if (xml.compare(i, 4, "<!--") == 0) {
            if (!skip_to("-->"))
                return false;
            continue;
        }
        if (xml.compare(i, 9, "<![CDATA[") == 0) {
            const auto end = xml.find("]]>", i);
            if (open.empty() || end == std::string::npos)
                return false;
            texts.back() += xml.substr(i + 9, end - i - 9);
            i = end + 3;
            continue;
        }
        if (xml.compare(i, 2, "<!") == 0)
            return false; // a document type declaration: the Task Scheduler takes none
        // A tag: up to the '>' outside quoted attribute values.
        std::size_t end = i + 1;
        char quote = 0;
        for (; end < xml.size(); ++end) {
            if (quote) {
                if (xml[end] == quote)
                    quote = 0;
            } else if (xml[end] == '"' || xml[end] == '\'') {
                quote = xml[end];
            } else if (xml[end] == '>') {
                break;
            } else if (xml[end] == '<') {
                return false;
            }
        }
        if (end >= xml.size())
            return false;
        std::string tag = xml.substr(i + 1, end - i - 1);
        i = end + 1;
        if (!tag.empty() && tag[0] == '/') {
            const std::string name = trimmed(tag.substr(1), XML_BLANKS);
            if (open.empty() || open.back() != name)
                return false;
            Element e{local_name(name), {}, texts.back()};
            for (std::size_t k = 0; k + 1 < open.size(); ++k)
                e.parents.push_back(local_name(open[k]));
            def->elements.push_back(e);
            open.pop_back();
            texts.pop_back();
            continue;
        }
        const bool empty = !tag.empty() && tag.back() == '/';
        if (empty)
            tag.pop_back();
        const auto name_end = tag.find_first_of(" \t\r\n");
        const std::string name = tag.substr(0, name_end);
        if (name.empty() || std::isspace(static_cast<unsigned char>(tag[0])))
            return false;
        if (open.empty()) {
            if (root_seen)
                return false; // a second root element
            root_seen = true;
            def->root_namespace = attribute(
                name_end == std::string::npos ? std::string() : tag.substr(name_end), "xmlns");
        }
        if (empty) {
            Element e{local_name(name), {}, {}};
            for (const std::string& o : open)
                e.parents.push_back(local_name(o));
            def->elements.push_back(e);
        } else {
            open.push_back(name);
            texts.emplace_back();
        }
    }
    return root_seen && open.empty();
}

// schtasks' complaint about a definition the Task Scheduler would not register; empty when it
// would.
std::string definition_refusal(const Definition& def) {
    const std::string malformed = "ERROR: The task XML is malformed.\n";
    const std::string unexpected = "ERROR: The task XML contains an unexpected node.\n";
    const std::string out_of_range = "ERROR: The task XML contains a value which is incorrectly "
                                     "formatted or out of range.\n";
    const std::string missing = "ERROR: The task XML is missing a required element or "
                                "attribute.\n";
    if (def.elements.empty() || def.elements.back().name != "Task")
        return malformed;
    if (def.root_namespace != TASK_NAMESPACE)
        return unexpected;
    bool has_command = false;
    for (const Element& e : def.elements) {
        if (!SCHEMA_ELEMENTS.count(e.name))
            return unexpected;
        const std::string value = trimmed(e.text, XML_BLANKS);
        if (BOOLEAN_ELEMENTS.count(e.name) && value != "true" && value != "false" && value != "1" &&
            value != "0")
            return out_of_range;
        if (const auto it = ENUM_ELEMENTS.find(e.name);
            it != ENUM_ELEMENTS.end() && !it->second.count(value))
            return out_of_range;
        if (e.name == "Priority" &&
            (value.empty() || value.size() > 2 ||
             !std::all_of(value.begin(), value.end(),
                          [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
             std::stoi(value) > 10))
            return out_of_range;
        if ((e.name == "ExecutionTimeLimit" || e.name == "Delay") &&
            (value.size() < 2 || value[0] != 'P'))
            return out_of_range;
        if (e.name == "Command" && !value.empty() && !e.parents.empty() &&
            e.parents.back() == "Exec")
            has_command = true;
    }
    if (!has_command)
        return missing; // a task needs an action; this one starts a program
    return {};
}

// --- Task names and the store -------------------------------------------------------------------

fs::path tasks_dir() {
    return state_dir / "tasks";
}

// A task name in the root folder, without its leading backslash; empty when schtasks refuses it.
// *folder is set for a name in a subfolder, which is not simulated.
std::string task_name(const std::string& given, bool* folder) {
    std::string name = given;
    if (!name.empty() && name[0] == '\\')
        name.erase(0, 1);
    *folder = name.find('\\') != std::string::npos;
    if (name.empty() || name.size() > 238 || name.find_first_of("<>:\"/|?*") != std::string::npos)
        return {};
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20)
            return {};
    return name;
}

// The registered task's name as it was created, found ignoring case; empty when none.
std::string find_task(const std::string& name) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(tasks_dir(), ec)) {
        const std::string f = entry.path().filename().string();
        if (f.size() > 4 && f.compare(f.size() - 4, 4, ".xml") == 0 &&
            lower(f.substr(0, f.size() - 4)) == lower(name))
            return f.substr(0, f.size() - 4);
    }
    return {};
}

std::vector<std::string> all_tasks() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(tasks_dir(), ec)) {
        const std::string f = entry.path().filename().string();
        if (f.size() > 4 && f.compare(f.size() - 4, 4, ".xml") == 0)
            names.push_back(f.substr(0, f.size() - 4));
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
    return names;
}

// --- The command line -------------------------------------------------------------------------

enum class Takes { Nothing, Value, OptionalValue };

// The options a command documents and what follows each.
using Grammar = std::map<std::string, Takes>;
// The options given, by lower-case name, with their values.
using Options = std::map<std::string, std::string>;

const Grammar CREATE_OPTIONS = {
    {"/s", Takes::Value},     {"/u", Takes::Value},          {"/p", Takes::OptionalValue},
    {"/ru", Takes::Value},    {"/rp", Takes::OptionalValue}, {"/sc", Takes::Value},
    {"/mo", Takes::Value},    {"/d", Takes::Value},          {"/m", Takes::Value},
    {"/i", Takes::Value},     {"/tn", Takes::Value},         {"/tr", Takes::Value},
    {"/st", Takes::Value},    {"/ri", Takes::Value},         {"/et", Takes::Value},
    {"/du", Takes::Value},    {"/k", Takes::Nothing},        {"/sd", Takes::Value},
    {"/ed", Takes::Value},    {"/ec", Takes::Value},         {"/it", Takes::Nothing},
    {"/np", Takes::Nothing},  {"/z", Takes::Nothing},        {"/xml", Takes::Value},
    {"/v1", Takes::Nothing},  {"/f", Takes::Nothing},        {"/rl", Takes::Value},
    {"/delay", Takes::Value}, {"/hresult", Takes::Nothing}};

const Grammar QUERY_OPTIONS = {
    {"/s", Takes::Value},  {"/u", Takes::Value},           {"/p", Takes::OptionalValue},
    {"/fo", Takes::Value}, {"/nh", Takes::Nothing},        {"/v", Takes::Nothing},
    {"/tn", Takes::Value}, {"/xml", Takes::OptionalValue}, {"/hresult", Takes::Nothing}};

const Grammar DELETE_OPTIONS = {{"/s", Takes::Value},         {"/u", Takes::Value},
                                {"/p", Takes::OptionalValue}, {"/tn", Takes::Value},
                                {"/f", Takes::Nothing},       {"/hresult", Takes::Nothing}};

int syntax_error(const std::string& what, const std::string& command) {
    err("ERROR: " + what + "\nType \"SCHTASKS " + command + " /?\" for usage.\n");
    return 1;
}

int not_simulated(const std::string& what) {
    err("schtasks (simulated): " + what + " is not simulated\n");
    return 1;
}

// The options after the command, by lower-case name. False (with schtasks' message written) when
// the command line breaks the grammar or names a remote machine, which is not simulated.
bool parse_options(const Args& args, const Grammar& grammar, const std::string& command,
                   Options* options, int* status) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string option = lower(args[i]);
        const auto rule = grammar.find(option);
        if (rule == grammar.end()) {
            *status = syntax_error("Invalid argument/option - '" + args[i] + "'.", command);
            return false;
        }
        if (options->count(option)) {
            *status = syntax_error("Invalid syntax. '" + args[i] +
                                       "' option is not allowed more than '1' time(s).",
                                   command);
            return false;
        }
        // The next argument is this option's value unless it is an option itself. (schtasks
        // takes any word that starts with '/' for an option; here a POSIX path such as
        // /tmp/task.xml must pass as a value.)
        std::string value;
        const bool next_is_value = i + 1 < args.size() && !grammar.count(lower(args[i + 1]));
        if (rule->second == Takes::Value) {
            if (!next_is_value) {
                *status =
                    syntax_error("Invalid syntax. Value expected for '" + args[i] + "'.", command);
                return false;
            }
            value = args[++i];
        } else if (rule->second == Takes::OptionalValue && next_is_value) {
            value = args[++i];
        }
        (*options)[option] = value;
    }
    if (options->count("/s") || options->count("/u") || options->count("/p")) {
        *status = not_simulated("a remote machine (/s, /u, /p)");
        return false;
    }
    return true;
}

int create(Options& o) {
    if (!o.count("/xml"))
        return not_simulated("creating a task without /xml");
    for (const char* schedule :
         {"/sc", "/mo", "/d",  "/m",  "/i",  "/tr", "/st", "/ri", "/et", "/du",
          "/k",  "/sd", "/ed", "/ec", "/it", "/np", "/z",  "/v1", "/rl", "/delay"})
        if (o.count(schedule))
            return syntax_error("Invalid syntax.", "/CREATE");
    if (!o.count("/tn"))
        return syntax_error("Invalid syntax. Mandatory option '/tn' is missing.", "/CREATE");
    if (o.count("/ru") || o.count("/rp"))
        return not_simulated("/ru and /rp");
    if (o.count("/hresult"))
        return not_simulated("/hresult");
    bool folder = false;
    const std::string name = task_name(o["/tn"], &folder);
    if (name.empty()) {
        err("ERROR: The filename, directory name, or volume label syntax is incorrect.\n");
        return 1;
    }
    if (folder)
        return not_simulated("a task in a subfolder");
    std::string bytes;
    if (!read_all(o["/xml"], &bytes)) {
        err(NOT_FOUND);
        return 1;
    }
    std::string xml;
    Definition def;
    if (!decode_file(bytes, &xml) || !parse_definition(xml, &def)) {
        err("ERROR: The task XML is malformed.\n");
        return 1;
    }
    if (const std::string refusal = definition_refusal(def); !refusal.empty()) {
        err(refusal);
        return 1;
    }
    if (no_admin(state_dir)) {
        err("ERROR: Access is denied.\n");
        return 1;
    }
    const std::string existing = find_task(name);
    if (!existing.empty() && !o.count("/f"))
        return not_simulated("answering whether to replace an existing task (without /f)");
    std::error_code ec;
    fs::create_directories(tasks_dir(), ec);
    if (!existing.empty())
        fs::remove(tasks_dir() / (existing + ".xml"), ec);
    if (!write_all(tasks_dir() / (name + ".xml"), xml)) {
        err("ERROR: The task could not be saved.\n");
        return 1;
    }
    out("SUCCESS: The scheduled task \"" + name + "\" has successfully been created.\n");
    return 0;
}

// The registered task TN names, as it was created. Empty, after schtasks' message, when TN names
// no task or one in a subfolder (not simulated).
std::string named_task(const std::string& tn) {
    bool folder = false;
    const std::string name = task_name(tn, &folder);
    if (folder) {
        not_simulated("a task in a subfolder");
        return {};
    }
    const std::string found = name.empty() ? std::string() : find_task(name);
    if (found.empty())
        err(NOT_FOUND);
    return found;
}

std::string without_declaration(const std::string& xml) {
    const auto start = xml.find("<?xml");
    if (start == std::string::npos)
        return xml;
    const auto end = xml.find("?>", start);
    if (end == std::string::npos)
        return xml;
    std::string rest = xml.substr(end + 2);
    rest.erase(0, rest.find_first_not_of("\r\n"));
    return rest;
}

int query(Options& o) {
    if (!o.count("/xml"))
        return not_simulated("the table, list and CSV forms of /query");
    if (o.count("/fo") || o.count("/v") || o.count("/nh"))
        return syntax_error("Invalid syntax.", "/QUERY");
    const std::string type = lower(o["/xml"]);
    if (!type.empty() && type != "one")
        return syntax_error("Invalid argument/option - '" + o["/xml"] + "'.", "/QUERY");
    if (o.count("/hresult"))
        return not_simulated("/hresult");
    std::vector<std::string> names;
    if (o.count("/tn")) {
        const std::string found = named_task(o["/tn"]);
        if (found.empty())
            return 1;
        names.push_back(found);
    } else {
        names = all_tasks();
    }
    std::string text;
    if (type == "one")
        text = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<Tasks>\r\n";
    for (const std::string& name : names) {
        std::string xml;
        read_all(tasks_dir() / (name + ".xml"), &xml);
        if (type == "one")
            text += "  <!-- \\" + name + " -->\r\n" + without_declaration(xml);
        else
            text += xml;
        if (!text.empty() && text.back() != '\n')
            text += "\r\n";
    }
    if (type == "one")
        text += "</Tasks>\r\n";
    out(text);
    return 0;
}

int remove(Options& o) {
    if (!o.count("/tn"))
        return syntax_error("Invalid syntax. Mandatory option '/tn' is missing.", "/DELETE");
    if (o.count("/hresult"))
        return not_simulated("/hresult");
    if (o["/tn"] == "*")
        return not_simulated("deleting every task (/tn *)");
    if (!o.count("/f"))
        return not_simulated("answering whether to delete (without /f)");
    const std::string found = named_task(o["/tn"]);
    if (found.empty())
        return 1;
    if (no_admin(state_dir)) {
        err("ERROR: Access is denied.\n");
        return 1;
    }
    std::error_code ec;
    if (!fs::remove(tasks_dir() / (found + ".xml"), ec)) {
        err("ERROR: The task could not be deleted.\n");
        return 1;
    }
    out("SUCCESS: The scheduled task \"" + o["/tn"] + "\" was successfully deleted.\n");
    return 0;
}

const char* const USAGE =
    "\nSCHTASKS /parameter [arguments]\n\n"
    "Description:\n"
    "    Enables an administrator to create, delete, query, change, run and end scheduled\n"
    "    tasks on a local or remote system.\n\n"
    "Parameter List:\n"
    "    /Create         Creates a new scheduled task.\n"
    "    /Delete         Deletes the scheduled task(s).\n"
    "    /Query          Displays all scheduled tasks.\n"
    "    /Change         Changes the properties of scheduled task.\n"
    "    /Run            Runs the scheduled task on demand.\n"
    "    /End            Stops the currently running scheduled task.\n"
    "    /ShowSid        Shows the security identifier corresponding to a scheduled task name.\n"
    "    /?              Displays this help message.\n";

// The commands simulated: how schtasks names each in its messages, its options, what it does.
struct Command {
    const char* name;
    const Grammar* grammar;
    int (*run)(Options& o);
};

const std::map<std::string, Command> COMMANDS = {{"/create", {"/CREATE", &CREATE_OPTIONS, create}},
                                                 {"/query", {"/QUERY", &QUERY_OPTIONS, query}},
                                                 {"/delete", {"/DELETE", &DELETE_OPTIONS, remove}}};

int run(int argc, char** argv) {
    const Args args(argv + 1, argv + argc);
    if (const auto status = begin_run("schtasks", args, &state_dir))
        return *status;

    if (args.empty())
        return not_simulated("listing every task");
    const std::string command = lower(args[0]);
    if (command == "/?") {
        out(USAGE);
        return 0;
    }
    if (const auto c = COMMANDS.find(command); c != COMMANDS.end()) {
        Options o;
        int status = 1;
        if (!parse_options(args, *c->second.grammar, c->second.name, &o, &status))
            return status;
        return c->second.run(o);
    }
    if (command == "/change" || command == "/run" || command == "/end" || command == "/showsid")
        return not_simulated(args[0]);
    err("ERROR: Invalid argument/option - '" + args[0] + "'.\nType \"SCHTASKS /?\" for usage.\n");
    return 1;
}

} // namespace
} // namespace halvora::sim

int main(int argc, char** argv) {
    return halvora::sim::run(argc, argv);
}
