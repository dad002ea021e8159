#include "ManualHelp.h"

#include <sstream>
#include <vector>

namespace vantrel::cli {

namespace {

constexpr const char* kUsage = "Usage: ";

// The usage CLI11 gives `app` as `name`, without "Usage: " and the line end.
std::string UsageOf(const CLI::Formatter& formatter, const CLI::App* app, const std::string& name)
{
    std::string usage = formatter.make_usage(app, name);
    if (usage.rfind(kUsage, 0) == 0)
        usage.erase(0, std::string(kUsage).size());
    while (!usage.empty() && (usage.back() == '\n' || usage.back() == '\r'))
        usage.pop_back();
    return usage;
}

// "-o, --output TEXT": an option's names and what it takes, as help2man
// reads them (a positional argument is its name and what it takes).
std::string NameOf(const CLI::Option* opt)
{
    std::string name;
    if (opt->get_positional()) {
        name = opt->get_name();
    } else {
        for (const char c : opt->get_name(false, true))
            name += c == ',' ? std::string(", ") : std::string(1, c);
    }
    if ((opt->get_positional() || opt->get_type_size() != 0) && !opt->get_type_name().empty())
        name += " " + opt->get_type_name();
    return name;
}

// "  NAME   text", the text from column 32 (on a line of its own after a
// long name), as help2man reads an option's line.
std::string Line(const std::string& name, const std::string& text)
{
    constexpr size_t kColumn = 32;
    std::string line = "  " + name;
    line += line.size() + 2 <= kColumn ? std::string(kColumn - line.size(), ' ') : "\n" + std::string(kColumn, ' ');
    return line + text + "\n";
}

std::vector<const CLI::App*> Commands(const CLI::App* app)
{
    return app->get_subcommands([](const CLI::App* sub) { return !sub->get_disabled() && !sub->get_name().empty(); });
}

} // namespace

std::string ManualHelp::OptionLines(const CLI::App* app) const
{
    std::ostringstream out;
    for (const bool positional : {true, false}) {
        for (const CLI::Option* opt : app->get_options()) {
            if (opt->get_positional() != positional || opt == app->get_help_ptr() || opt == app->get_help_all_ptr())
                continue;
            out << Line(NameOf(opt), opt->get_description());
        }
    }
    return out.str();
}

std::string ManualHelp::make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const
{
    if (mode != CLI::AppFormatMode::All || app->get_parent() != nullptr)
        return CLI::Formatter::make_help(app, std::move(name), mode);
    const std::string program = app->get_name();
    std::ostringstream out;
    out << app->get_description() << "\n";
    out << kUsage << UsageOf(*this, app, program) << "\n";
    for (const CLI::App* command : Commands(app))
        out << "  or:  " << UsageOf(*this, command, program + " " + command->get_name()) << "\n";
    out << "\nOptions:\n";
    for (const CLI::Option* opt : app->get_options()) {
        if (!opt->get_positional())
            out << Line(NameOf(opt), opt->get_description());
    }
    out << "\nCommands:\n";
    for (const CLI::App* command : Commands(app))
        out << Line(command->get_name(), command->get_description());
    for (const CLI::App* command : Commands(app)) {
        out << "\nCommand " << command->get_name() << ":\n  " << command->get_description() << "\n\n"
            << OptionLines(command);
    }
    return out.str();
}

} // namespace vantrel::cli
