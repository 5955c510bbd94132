/*
 * Builds the release plugin and answers the page's calls to it. A call is matched by command name,
 * its arguments are decoded one at a time, and the first failure rejects it before the plugin is
 * asked. Quick commands answer before the function returns, while an install moves the plugin and
 * the responder into a spawned job that answers later.
 */
#include "shell/release_door.hpp"

#include "common/text_format.hpp"
#include "dispatch/arg_decode.hpp"
#include "errors.hpp"
#include "release/linux_updater.hpp"
#include "release/program.hpp"

namespace orvane {

std::shared_ptr<const release::ReleasePlugin> release_plugin_build(const AppContext& ctx) {
    release::UpdaterFactory updaters;
    if (release::release_key_present(ctx.updater.pubkey)) {
        // Read now: after an update replaced the file, the process's link names the deleted one.
        auto program = release::running_program_path();
        // The closure holds its own values, so it needs nothing from the context when it runs
        // later. A failed path lookup is carried along too and becomes the factory's error,
        // instead of failing the build here.
        updaters = [endpoints = ctx.updater.endpoints, version = ctx.version_text,
                    program](std::string_view key) -> std::expected<std::unique_ptr<release::Updater>, std::string> {
            if (!program) return std::unexpected(program.error());
            release::LinuxUpdaterOptions o;
            o.endpoints = endpoints;
            o.current_version = version;
            o.program = *program;
            return release::linux_updater_build(key, std::move(o));
        };
    }
    // With a blank key the factory is still an empty function here.
    return std::make_shared<const release::ReleasePlugin>(ctx.updater.pubkey, std::move(updaters));
}

void release_plugin_call(std::shared_ptr<const release::ReleasePlugin> plugin, std::string_view command,
                         const CommandArgs& args, AppHandle& app, std::function<void()> restart,
                         CommandResponder responder) {
    const std::string name(command);
    CommandRequest req;
    req.name = name;
    req.args = args;
    if (command == "state") {
        responder.resolve(plugin->state().dump());
        return;
    }
    if (command == "firmware_trusted") {
        // The first argument that cannot be read decides the refusal.
        auto version = command_arg_decode<std::string>(req, name, "version");
        if (!version) return responder.reject(Json(version.error()));
        auto file = command_arg_decode<std::string>(req, name, "file");
        if (!file) return responder.reject(Json(file.error()));
        auto sha256 = command_arg_decode<std::string>(req, name, "sha256");
        if (!sha256) return responder.reject(Json(sha256.error()));
        // Two layers: a failed decode refuses the call, while an empty optional inside it goes on
        // to the plugin's check.
        auto signature = command_arg_decode<std::optional<std::string>>(req, name, "signature");
        if (!signature) return responder.reject(Json(signature.error()));
        // A firmware that is not trusted is an answer of false, not a rejection.
        responder.resolve(plugin->firmware_trusted(*version, *file, *sha256, *signature) ? "true" : "false");
        return;
    }
    if (command == "update_install") {
        auto version = command_arg_decode<std::string>(req, name, "version");
        if (!version) return responder.reject(Json(version.error()));
        auto channel_text = command_arg_decode<std::string>(req, name, "onProgress");
        if (!channel_text) return responder.reject(Json(channel_text.error()));
        auto channel_id = ProgressChannel::parse(*channel_text);
        if (!channel_id)
            return responder.reject(Json(detail::arg_failure("onProgress", name, "expected a progress channel")));
        // Shared ownership lets the job's closure be copied without copying the responder, and
        // keeps the responder alive after this function returns.
        auto shared = std::make_shared<CommandResponder>(std::move(responder));
        // The handle is captured by reference, so it must outlive the job; the plugin is kept
        // alive by its shared pointer.
        app.spawn([plugin = std::move(plugin), shared, &app, id = *channel_id, version = std::move(*version)] {
            ProgressChannel channel(app, id);
            auto done = plugin->update_install(version, [&](const nlohmann::ordered_json& m) { channel.send(m); });
            // Ended on success and failure alike, and before the answer, so no progress is sent
            // after the result.
            channel.end();
            if (done) shared->resolve("null");
            else shared->reject(Json(done.error()));
        });
        return;
    }
    if (command == "restart") {
        // Answered first, because the restart may end the program; with an empty callback the page
        // still gets its null.
        responder.resolve("null");
        if (restart) restart();
        return;
    }
    responder.reject(Json(text_format("Command {} not found", text_echo(name))));
}

}  // namespace orvane
