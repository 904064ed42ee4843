// A stand-in for llama.cpp's HTTP server. It accepts only the command line the
// engine manager builds, serves /health and /completion on the given loopback
// port, and records what it was given next to the model file:
//   <model>.args    the arguments, one per line
//   <model>.env     LD_LIBRARY_PATH, DYLD_LIBRARY_PATH and every VORSEL_ variable it saw
//   <model>.cwd     its working directory
//   <model>.starts  one line per start with its process id
//   <model>.request the body of the last /completion request
// The model file chooses the behaviour, one "key=value" per line (the
// /completion keys are read again for every request):
//   mode=healthy|slow|exit|sigill|never|refuse_gpu   (default healthy);
//                  sigill dies of SIGILL at start, as a build for a newer
//                  processor does
//   load_ms=N      how long /health answers 503 (healthy 50, slow 1500)
//   reply=TEXT     the completion text (default "ok")
//   stderr=TEXT    a line written to standard error at start (repeatable)
//   exit_code=N    the status of mode=exit (default 3)
//   body=TEXT      the whole plain /completion body instead of the JSON answer
//   delay_ms=N     how long a /completion request waits before it answers
//   token_ms=N     the pause after each streamed token (default 5)
//   stall_after=N  a stream holds still after N tokens until the client goes

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct Config {
    std::string mode = "healthy";
    int load_ms = -1;
    std::string reply = "ok";
    std::vector<std::string> stderr_lines;
    int exit_code = 3;
    std::optional<std::string> body;
    int delay_ms = 0;
    int token_ms = 5;
    int stall_after = -1;
};

Config read_config(std::string const& model_path)
{
    Config config;
    std::ifstream file(model_path);
    std::string line;
    while (std::getline(file, line)) {
        auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        auto key = line.substr(0, equals);
        auto value = line.substr(equals + 1);
        if (key == "mode")
            config.mode = value;
        else if (key == "load_ms")
            config.load_ms = std::stoi(value);
        else if (key == "reply")
            config.reply = value;
        else if (key == "stderr")
            config.stderr_lines.push_back(value);
        else if (key == "exit_code")
            config.exit_code = std::stoi(value);
        else if (key == "body")
            config.body = value;
        else if (key == "delay_ms")
            config.delay_ms = std::stoi(value);
        else if (key == "token_ms")
            config.token_ms = std::stoi(value);
        else if (key == "stall_after")
            config.stall_after = std::stoi(value);
    }
    if (config.load_ms < 0)
        config.load_ms = config.mode == "slow" ? 1500 : 50;
    return config;
}

void write_file(std::string const& path, std::string const& text)
{
    auto temporary = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::rename(temporary.c_str(), path.c_str());
}

void append_line(std::string const& path, std::string const& line)
{
    std::ofstream out(path, std::ios::app);
    out << line << "\n";
}

[[noreturn]] void usage_error(std::string const& message)
{
    std::fprintf(stderr, "fake-llama-server: %s\n", message.c_str());
    std::exit(2);
}

std::vector<std::string> tokens_of(std::string const& text)
{
    // One token per character keeps the stream long enough to cancel.
    std::vector<std::string> tokens;
    for (char c : text)
        tokens.emplace_back(1, c);
    return tokens;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::map<std::string, std::string> values;
    bool no_webui = false;
    for (std::size_t index = 0; index < args.size(); ++index) {
        auto const& flag = args[index];
        if (flag == "--no-webui") {
            no_webui = true;
            continue;
        }
        if (flag != "-m" && flag != "-ngl" && flag != "-c" && flag != "--host" && flag != "--port"
            && flag != "--parallel")
            usage_error("unknown argument " + flag);
        if (index + 1 >= args.size())
            usage_error("missing value for " + flag);
        values[flag] = args[++index];
    }
    for (char const* required : { "-m", "-ngl", "-c", "--host", "--port", "--parallel" }) {
        if (!values.count(required))
            usage_error(std::string("missing ") + required);
    }
    if (!no_webui)
        usage_error("expected --no-webui");

    auto const model = values["-m"];
    std::string joined;
    for (auto const& arg : args)
        joined += arg + "\n";
    write_file(model + ".args", joined);
    std::string environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        if (text.starts_with("VORSEL_") || text.starts_with("LD_LIBRARY_PATH=")
            || text.starts_with("DYLD_LIBRARY_PATH="))
            environment += text + "\n";
    }
    write_file(model + ".env", environment);
    std::error_code cwd_error;
    write_file(model + ".cwd", std::filesystem::current_path(cwd_error).string() + "\n");
    append_line(model + ".starts", std::to_string(::getpid()));

    auto config = read_config(model);
    for (auto const& line : config.stderr_lines)
        std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);

    if (config.mode == "exit")
        return config.exit_code;
    if (config.mode == "sigill") {
        // No core file: the status is then the same on every machine.
        ::prctl(PR_SET_DUMPABLE, 0);
        std::signal(SIGILL, SIG_DFL);
        std::raise(SIGILL);
    }
    if (config.mode == "refuse_gpu" && values["-ngl"] != "0") {
        std::fprintf(stderr, "ggml_backend: no GPU device available for -ngl %s\n", values["-ngl"].c_str());
        return 1;
    }

    auto const started = std::chrono::steady_clock::now();
    auto loaded = [&] {
        if (config.mode == "never")
            return false;
        return std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(config.load_ms);
    };

    httplib::Server server;
    server.Get("/health", [&](httplib::Request const&, httplib::Response& response) {
        if (!loaded()) {
            response.status = 503;
            response.set_content(
                R"({"error":{"message":"Loading model","type":"unavailable_error","code":503}})", "application/json");
            return;
        }
        response.set_content(R"({"status":"ok"})", "application/json");
    });
    server.Post("/completion", [&](httplib::Request const& request, httplib::Response& response) {
        // Read again per request, so a test can change the answer of a running server.
        auto const config = read_config(model);
        write_file(model + ".request", request.body);
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!loaded()) {
            response.status = 503;
            response.set_content(
                R"({"error":{"message":"Loading model","type":"unavailable_error","code":503}})", "application/json");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(config.delay_ms));
        bool stream = body.is_object() && body.value("stream", false);
        if (!stream && config.body) {
            response.set_content(*config.body, "application/json");
            return;
        }
        if (!stream) {
            nlohmann::json answer = { { "content", config.reply }, { "stop", true }, { "stop_type", "eos" } };
            response.set_content(answer.dump(), "application/json");
            return;
        }
        auto tokens = std::make_shared<std::vector<std::string>>(tokens_of(config.reply));
        response.set_chunked_content_provider("text/event-stream",
            [tokens, index = std::size_t { 0 }, token_ms = config.token_ms, stall_after = config.stall_after](
                std::size_t, httplib::DataSink& sink) mutable {
                if (stall_after >= 0 && index >= static_cast<std::size_t>(stall_after)) {
                    // A stalled generation: nothing more until the client hangs up.
                    for (int waited = 0; waited < 3000 && sink.is_writable(); ++waited)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    return false;
                }
                if (index < tokens->size()) {
                    nlohmann::json event = { { "content", (*tokens)[index++] }, { "stop", false } };
                    auto text = "data: " + event.dump() + "\n\n";
                    sink.write(text.data(), text.size());
                    std::this_thread::sleep_for(std::chrono::milliseconds(token_ms));
                    return true;
                }
                nlohmann::json last = { { "content", "" }, { "stop", true }, { "stop_type", "limit" },
                    { "timings", { { "predicted_n", tokens->size() } } } };
                auto text = "data: " + last.dump() + "\n\n";
                sink.write(text.data(), text.size());
                sink.done();
                return true;
            });
    });

    if (!server.listen(values["--host"], std::stoi(values["--port"]))) {
        std::fprintf(stderr, "fake-llama-server: cannot listen on %s:%s\n", values["--host"].c_str(),
            values["--port"].c_str());
        return 4;
    }
    return 0;
}
