/*
 * Command-line front end of the development host: run_host_command parses the arguments into
 * Options, runs list, describe or render, and turns exceptions into exit codes. Rendering keeps a
 * fixed order: create the instance, apply each assignment as a user edit and pump the host after
 * it, then sync private data. After that it reads clip preferences, waits before each frame for
 * the UI queue (and any awaited parameter), renders, writes a PNG, and optionally saves a project
 * at the end. Diagnostics go to err, so out carries only the requested listing, description or
 * written paths.
 */
#include "tools/host_command.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ofx/ofx_names.h"
#include "tools/dev_host.h"
#include "tools/param_assignments.h"
#include "tools/png_writer.h"

namespace vtc::devhost {

namespace {

// Printed after every invalid_argument error, so bad options and unknown commands show it but load
// or render failures do not.
constexpr const char* kUsage =
    "usage:\n"
    "  velotrace-host list BUNDLE\n"
    "  velotrace-host describe BUNDLE [--plugin ID]\n"
    "  velotrace-host render BUNDLE --output FILE.png [--plugin ID] [--time T]...\n"
    "         [--size WxH] [--offset X,Y] [--fps F] [--depth byte|float] [--negative-row-bytes]\n"
    "         [--set NAME[@TIME]=VALUE]... [--params FILE] [--project FILE] [--threads N]\n"
    "         [--wait-for NAME [--wait-timeout SECONDS]] [--save-project FILE]\n"
    "         [--interactive] [--no-host-description]\n"
    "BUNDLE is X.ofx.bundle or the X.ofx inside it. --params FILE applies NAME[@TIME]=VALUE lines\n"
    "as user edits; --project FILE restores them as a saved project before the instance exists.\n"
    "Before each frame the host runs what the plug-in posted to its UI thread and syncs the\n"
    "instance's private data when the plug-in asks. Background work that has not reported back\n"
    "yet cannot be seen from here: --wait-for NAME holds every frame until parameter NAME has\n"
    "left its default (data.embedded_weather: fetched weather saved with the project); after\n"
    "--wait-timeout seconds (30) the command stops there and fails. --save-project FILE syncs\n"
    "after the last frame and saves the instance's values as a project --project reads back.\n";

// Filled by parse; host and instance are handed to Host and create_instance, and render is copied
// for each frame with its time set.
struct Options {
    std::string command;
    std::string bundle;
    std::string plugin;
    std::string output;
    std::string wait_for;
    // Seconds; parse keeps it within 0 to 3600.
    double wait_timeout = 30;
    std::string save_project;
    // Never empty after parse: no --time gives a single frame at 0.
    std::vector<double> times;
    std::vector<ParamAssignment> assignments;
    InstanceOptions instance;
    RenderRequest render;
    HostOptions host;
};

// Parses the whole text as one finite double in the classic locale, so "2.5" reads the same under
// any global locale; surrounding spaces pass, but trailing characters ("2.5s"), empty text or a
// non-finite result throw invalid_argument naming what was being read.
double number(const std::string& text, const std::string& what) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double d = 0;
    if (!(in >> d) || !(in >> std::ws).eof() || !std::isfinite(d))
        throw std::invalid_argument("bad " + what + ": " + text);
    return d;
}

// Splits at the first separator and parses both sides, e.g. "1920x1080" with 'x' gives (1920,
// 1080); "1920x" fails because the empty right side is not a number.
std::pair<double, double> pair_of(const std::string& text, char sep, const std::string& what) {
    const auto at = text.find(sep);
    if (at == std::string::npos)
        throw std::invalid_argument("bad " + what + ": " + text);
    return {number(text.substr(0, at), what), number(text.substr(at + 1), what)};
}

// args[0] is the command and args[1] the bundle; options follow in any order. The next lambda
// advances i past the value it returns, so a value is never read as an option, and it throws when
// the option is last.
Options parse(const std::vector<std::string>& args) {
    if (args.size() < 2)
        throw std::invalid_argument("missing command or bundle");
    Options o;
    o.command = args[0];
    o.bundle = args[1];
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= args.size())
                throw std::invalid_argument(arg + " needs a value");
            return args[++i];
        };
        if (arg == "--plugin") {
            o.plugin = next();
        } else if (arg == "--output") {
            o.output = next();
        } else if (arg == "--time") {
            o.times.push_back(number(next(), "time"));
        } else if (arg == "--size") {
            const auto [w, h] = pair_of(next(), 'x', "size");
            // Width and height are checked separately, so 0x100 or 20000x10 fail.
            if (w <= 0 || h <= 0 || w > 16384 || h > 16384)
                throw std::invalid_argument("size must be between 1x1 and 16384x16384");
            o.instance.project_size = {w, h};
        } else if (arg == "--offset") {
            const auto [x, y] = pair_of(next(), ',', "offset");
            o.instance.project_offset = {x, y};
        } else if (arg == "--fps") {
            // One --fps sets both the instance's frame rate and its output frame rate.
            o.instance.frame_rate = o.instance.output_frame_rate = number(next(), "frame rate");
        } else if (arg == "--depth") {
            const std::string d = next();
            if (d == "byte")
                o.render.depth = kOfxBitDepthByte;
            else if (d == "float")
                o.render.depth = kOfxBitDepthFloat;
            else
                throw std::invalid_argument("depth must be byte or float");
        } else if (arg == "--negative-row-bytes") {
            o.render.negative_row_bytes = true;
        } else if (arg == "--interactive") {
            // Interactive mode is set on both the render request and the instance.
            o.render.interactive = true;
            o.instance.interactive = true;
        } else if (arg == "--set") {
            const std::string text = next();
            auto a = parse_assignment(text);
            if (!a)
                throw std::invalid_argument("bad assignment: " + text);
            o.assignments.push_back(std::move(*a));
        } else if (arg == "--params" || arg == "--project") {
            const std::string path = next();
            std::ifstream in(path);
            if (!in)
                throw std::invalid_argument("cannot read " + path);
            std::string error;
            auto& into = arg == "--params" ? o.assignments : o.instance.saved_values;
            if (!parse_assignments(in, into, error))
                throw std::invalid_argument(path + ": " + error);
        } else if (arg == "--threads") {
            const double n = number(next(), "thread count");
            // Must be a whole number: "2.5" fails the floor comparison, "300" the range.
            if (n < 1 || n > 256 || n != std::floor(n))
                throw std::invalid_argument("thread count must be 1 to 256");
            o.host.cpu_count = static_cast<unsigned int>(n);
        } else if (arg == "--wait-for") {
            o.wait_for = next();
        } else if (arg == "--wait-timeout") {
            o.wait_timeout = number(next(), "wait timeout");
            if (o.wait_timeout < 0 || o.wait_timeout > 3600)
                throw std::invalid_argument("wait timeout must be 0 to 3600 seconds");
        } else if (arg == "--save-project") {
            o.save_project = next();
        } else if (arg == "--no-host-description") {
            o.host.describe_host = false;
        } else {
            throw std::invalid_argument("unknown option " + arg);
        }
    }
    if (o.times.empty())
        o.times.push_back(0);
    return o;
}

// Without an id the first effect in the binary is used. Errors here are runtime_error, so they
// exit with 1 and no usage text.
Plugin& choose(Binary& binary, const std::string& id) {
    if (binary.plugin_count() == 0)
        throw std::runtime_error(binary.path() + " offers no effect");
    if (id.empty())
        return binary.plugin(0);
    Plugin* p = binary.find(id);
    if (p == nullptr)
        throw std::runtime_error("no effect " + id + " in " + binary.path());
    return *p;
}

void print_messages(const Host& host, std::ostream& err) {
    for (const auto& m : host.messages())
        err << (m.persistent ? "persistent " : "") << m.type << " [" << m.id << "]: " << m.text
            << "\n";
}

// Prints each effect's identifier, version and API from the binary without calling load or
// describe on it.
int list(Options& o, std::ostream& out) {
    Host host(o.host);
    Binary binary(host, o.bundle);
    for (int i = 0; i < binary.plugin_count(); ++i) {
        Plugin& p = binary.plugin(i);
        out << p.identifier() << " " << p.version_major() << "." << p.version_minor() << " ("
            << p.api() << " " << p.api_version() << ")\n";
    }
    return 0;
}

// Load, describe and describe_in_context each run only if the step before answered OK; the first
// failing status is reported and the command returns 1. Only the generator context is described.
int describe(Options& o, std::ostream& out, std::ostream& err) {
    Host host(o.host);
    Binary binary(host, o.bundle);
    Plugin& p = choose(binary, o.plugin);
    OfxStatus status = p.load();
    if (status == kOfxStatOK)
        status = p.describe();
    const std::string context = kOfxImageEffectContextGenerator;
    if (status == kOfxStatOK)
        status = p.describe_in_context(context);
    if (status != kOfxStatOK) {
        err << "describing " << p.identifier() << " failed with status " << status << "\n";
        return 1;
    }
    // Read only after describe_in_context succeeded for the same context.
    const PropertyStore& d = *p.context_descriptor_properties(context);
    out << "identifier: " << p.identifier() << "\nversion: " << p.version_major() << "."
        << p.version_minor() << "\nlabel: " << d.get_string(kOfxPropLabel)
        << "\ngrouping: " << d.get_string(kOfxImageEffectPluginPropGrouping)
        << "\ndescription: " << d.get_string(kOfxPropPluginDescription) << "\ncontexts:";
    for (const auto& c : d.get_strings(kOfxImageEffectPropSupportedContexts))
        out << " " << c;
    out << "\ndepths:";
    for (const auto& c : d.get_strings(kOfxImageEffectPropSupportedPixelDepths))
        out << " " << c;
    out << "\nclips:";
    for (const auto& c : p.clips(context))
        out << " " << c;
    out << "\nparameters:\n";
    for (const auto& param : p.parameters(context))
        out << "  " << param.name << " " << param.type << " \"" << param.label
            << "\" = " << format_param_value(param.default_value)
            << (param.secret ? " (hidden)" : "") << (param.enabled ? "" : " (disabled)") << "\n";
    // Messages the plug-in posted while being described follow the description on err.
    print_messages(host, err);
    return 0;
}

// With one frame the name is kept. Otherwise the time goes before the extension: "out/f.png" at
// 2.5 gives "out/f_2.5.png". For "out.d/f" the dot lies before the last slash, so the time is
// appended instead, giving "out.d/f_2.5".
std::string output_for(const std::string& output, double time, bool several) {
    if (!several)
        return output;
    std::ostringstream t;
    t.imbue(std::locale::classic());
    t << time;
    const auto dot = output.rfind('.');
    if (dot == std::string::npos || dot < output.find_last_of('/') + 1)
        return output + "_" + t.str();
    return output.substr(0, dot) + "_" + t.str() + output.substr(dot);
}

// The host's save of a project: the sync-private-data action first, so that the plug-in's
// private data (its FIT copy, the weather) is in the values.
bool save_project(Instance& instance, const Options& o, std::ostream& err) {
    // Posted UI work runs first, so the private data it changes is included in the sync.
    instance.run_ui_queue();
    const OfxStatus status = instance.sync_private_data();
    // A default reply is accepted, since the plug-in may not handle the action.
    if (status != kOfxStatOK && status != kOfxStatReplyDefault) {
        err << "syncing private data failed with status " << status << "\n";
        return false;
    }
    // Lets the host handle whatever the sync posted before the values are read.
    instance.plugin().host().pump();
    // Written beside the file and moved over it, so that a failed save leaves an older project
    // whole.
    const std::string temporary = o.save_project + ".part";
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    write_project(file,
                  {"velotrace-host project: the values of " + instance.plugin().identifier() +
                       " after its sync-private-data action.",
                   "Render it again with: velotrace-host render BUNDLE --project FILE"},
                  instance.saved_values());
    file.close();
    std::error_code error;
    // The stream state covers every write and the close, so a failed write skips the rename.
    if (file)
        std::filesystem::rename(temporary, o.save_project, error);
    // On a failed write or rename the .part file is removed; that removal reuses error, and its
    // own failure goes unreported.
    if (!file || error) {
        std::filesystem::remove(temporary, error);
        err << "cannot write " << o.save_project << "\n";
        return false;
    }
    return true;
}

int render(Options& o, std::ostream& out, std::ostream& err) {
    if (o.output.empty())
        throw std::invalid_argument("render needs --output");
    Host host(o.host);
    Binary binary(host, o.bundle);
    Plugin& p = choose(binary, o.plugin);
    OfxStatus status = kOfxStatOK;
    auto instance = p.create_instance(o.instance, &status);
    if (!instance) {
        err << "creating " << p.identifier() << " failed with status " << status << "\n";
        print_messages(host, err);
        return 1;
    }
    // Every assignment is tried and failures are counted, so all bad names and values are reported
    // together before returning 1.
    int failures = 0;
    for (const auto& a : o.assignments) {
        if (!instance->has_param(a.name)) {
            err << "no parameter " << a.name << "\n";
            ++failures;
            continue;
        }
        status = instance->assign(a);
        if (status != kOfxStatOK) {
            err << "setting " << a.name << " to \"" << a.value << "\" failed with status " << status
                << "\n";
            ++failures;
        }
        // Pumping after each edit lets the host handle what that edit caused before the next one
        // is applied.
        host.pump();
    }
    // An unknown --wait-for name is caught here, before any frame is attempted.
    if (!o.wait_for.empty() && !instance->has_param(o.wait_for)) {
        err << "no parameter " << o.wait_for << " to wait for\n";
        ++failures;
    }
    if (failures != 0) {
        print_messages(host, err);
        return 1;
    }
    // Private data is synced once after all edits, before clip preferences and the region of
    // definition are asked for.
    instance->sync_private_data();
    host.pump();
    const ClipPreferences prefs = instance->clip_preferences();
    // Only the first time's region is printed, and only when the instance gives one.
    if (auto rod = instance->region_of_definition(o.times.front()))
        err << "region of definition: " << rod->x1 << "," << rod->y1 << " - " << rod->x2 << ","
            << rod->y2 << "\n";
    err << "output: " << prefs.components << " " << prefs.depth << "\n";

    // Before each frame, as a host's UI thread runs between frames; with --wait-for also until
    // the awaited parameter shows that the background work reported back, so that no frame
    // depends on timing.
    const auto timeout = std::chrono::milliseconds(std::llround(o.wait_timeout * 1000));
    // Without --wait-for the predicate is satisfied at once. With it, the predicate holds only
    // once the awaited value differs from its default. Each check first runs the instance's UI
    // queue. A false answer is treated as a timeout.
    auto ready = [&] {
        return host.pump_until(
            [&] {
                instance->run_ui_queue();
                return o.wait_for.empty() ||
                       instance->value(o.wait_for) != instance->default_value(o.wait_for);
            },
            timeout);
    };
    int result = 0;
    for (double t : o.times) {
        // A timeout ends the whole command with 1, skipping the remaining frames and the project
        // save.
        if (!ready()) {
            err << "velotrace-host: gave up before the frame at time " << t << ": after "
                << o.wait_timeout << " s parameter " << o.wait_for
                << " still holds its default (the plug-in's background work did not report "
                   "back)\n";
            print_messages(host, err);
            return 1;
        }
        RenderRequest request = o.render;
        request.time = t;
        const RenderResult r = instance->render(request);
        // A failed render or PNG write marks the result as failed but moves on to the next time.
        if (r.status != kOfxStatOK) {
            err << "rendering time " << t << " failed with status " << r.status << "\n";
            result = 1;
            continue;
        }
        // Numbered names are used whenever more than one --time was given, even if two times are
        // equal, which then write the same path.
        const std::string path = output_for(o.output, t, o.times.size() > 1);
        if (const std::string error = write_png(path, *r.image); !error.empty()) {
            err << error << "\n";
            result = 1;
            continue;
        }
        // Only successfully written paths reach out.
        out << path << "\n";
    }
    // The project is saved after all frames, even if some of them failed.
    if (!o.save_project.empty() && !save_project(*instance, o, err))
        result = 1;
    print_messages(host, err);
    return result;
}

} // namespace

// Exit codes: 2 for invalid_argument (bad options or command, with usage), 1 for other exceptions
// or failures, otherwise what the command returns.
int run_host_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        Options o = parse(args);
        if (o.command == "list")
            return list(o, out);
        if (o.command == "describe")
            return describe(o, out, err);
        if (o.command == "render")
            return render(o, out, err);
        // Parsing runs first, so option errors are reported before an unknown command; options a
        // command does not use are accepted and ignored.
        throw std::invalid_argument("unknown command " + o.command);
    } catch (const std::invalid_argument& e) {
        err << "velotrace-host: " << e.what() << "\n" << kUsage;
        return 2;
    } catch (const std::exception& e) {
        err << "velotrace-host: " << e.what() << "\n";
        return 1;
    }
}

} // namespace vtc::devhost
