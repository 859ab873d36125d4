// libmpv's functions, loaded on first use (dynlibs/LazyLibrary.h).
#include "dynlibs/LazyLibrary.h"

#include <mpv/client.h>
#include <mpv/render.h>

// The SONAME comes from the library found at configure time; the headers
// must be of the same major version.
static_assert(MPV_CLIENT_API_VERSION >= MPV_MAKE_VERSION(2, 0) && MPV_CLIENT_API_VERSION < MPV_MAKE_VERSION(3, 0),
              "libmpv's headers are not of its second major version");

namespace {

// A function-local static built on the first call; its constructor only keeps the strings, and the
// library is opened at the first function lookup.
dynlibs::LazyLibrary &mpv()
{
    static dynlibs::LazyLibrary library(QUENVAR_SONAME_MPV, "播放音频和视频", "play audio and video");
    return library;
}

// Null when libmpv or the named function is missing; the user is told once for the library,
// whichever function met the failure first.
template <typename F>
F resolve(const char *name)
{
    return mpv().function<F>(name);
}

} // namespace

// Only mpv_create can be the first call: every other function takes the
// handle it made. Their answers without the library are libmpv's own for a
// failure all the same.

extern "C" mpv_handle *mpv_create(void)
{
    // Looked up once, at the first call, in a thread-safe static; a missing function stays null
    // for the run and is not looked up again.
    static const auto fn = resolve<decltype(&::mpv_create)>("mpv_create");
    return fn ? fn() : nullptr;
}

extern "C" int mpv_initialize(mpv_handle *ctx)
{
    static const auto fn = resolve<decltype(&::mpv_initialize)>("mpv_initialize");
    // MPV_ERROR_GENERIC is libmpv's own negative error code, so each int-returning wrapper here
    // fails in a way libmpv itself can.
    return fn ? fn(ctx) : MPV_ERROR_GENERIC;
}

extern "C" void mpv_terminate_destroy(mpv_handle *ctx)
{
    static const auto fn = resolve<decltype(&::mpv_terminate_destroy)>("mpv_terminate_destroy");
    // A void function has no failure to give, so without the library the call does nothing.
    if (fn)
        fn(ctx);
}

extern "C" int mpv_command(mpv_handle *ctx, const char **args)
{
    static const auto fn = resolve<decltype(&::mpv_command)>("mpv_command");
    return fn ? fn(ctx, args) : MPV_ERROR_GENERIC;
}

extern "C" int mpv_command_ret(mpv_handle *ctx, const char **args, mpv_node *result)
{
    static const auto fn = resolve<decltype(&::mpv_command_ret)>("mpv_command_ret");
    return fn ? fn(ctx, args, result) : MPV_ERROR_GENERIC;
}

// mpv_command_ret above leaves result untouched when it fails this way, so skipping the free here
// leaks nothing it filled.
extern "C" void mpv_free_node_contents(mpv_node *node)
{
    static const auto fn = resolve<decltype(&::mpv_free_node_contents)>("mpv_free_node_contents");
    if (fn)
        fn(node);
}

extern "C" int mpv_get_property(mpv_handle *ctx, const char *name, mpv_format format, void *data)
{
    static const auto fn = resolve<decltype(&::mpv_get_property)>("mpv_get_property");
    return fn ? fn(ctx, name, format, data) : MPV_ERROR_GENERIC;
}

extern "C" int mpv_set_property(mpv_handle *ctx, const char *name, mpv_format format, void *data)
{
    static const auto fn = resolve<decltype(&::mpv_set_property)>("mpv_set_property");
    return fn ? fn(ctx, name, format, data) : MPV_ERROR_GENERIC;
}

extern "C" int mpv_set_property_string(mpv_handle *ctx, const char *name, const char *data)
{
    static const auto fn = resolve<decltype(&::mpv_set_property_string)>("mpv_set_property_string");
    return fn ? fn(ctx, name, data) : MPV_ERROR_GENERIC;
}

extern "C" int mpv_set_option_string(mpv_handle *ctx, const char *name, const char *data)
{
    static const auto fn = resolve<decltype(&::mpv_set_option_string)>("mpv_set_option_string");
    return fn ? fn(ctx, name, data) : MPV_ERROR_GENERIC;
}

extern "C" int mpv_observe_property(mpv_handle *mpv, uint64_t reply_userdata, const char *name, mpv_format format)
{
    static const auto fn = resolve<decltype(&::mpv_observe_property)>("mpv_observe_property");
    return fn ? fn(mpv, reply_userdata, name, format) : MPV_ERROR_GENERIC;
}

// Without the library the callback is never registered, so it is never called.
extern "C" void mpv_set_wakeup_callback(mpv_handle *ctx, void (*cb)(void *d), void *d)
{
    static const auto fn = resolve<decltype(&::mpv_set_wakeup_callback)>("mpv_set_wakeup_callback");
    if (fn)
        fn(ctx, cb, d);
}

extern "C" mpv_event *mpv_wait_event(mpv_handle *ctx, double timeout)
{
    static const auto fn = resolve<decltype(&::mpv_wait_event)>("mpv_wait_event");
    if (fn)
        return fn(ctx, timeout);
    // libmpv answers "nothing happened" the same way: an event of kind
    // MPV_EVENT_NONE that the caller must not free.
    static mpv_event none{};
    return &none;
}

extern "C" int mpv_render_context_create(mpv_render_context **res, mpv_handle *mpv, mpv_render_param *params)
{
    static const auto fn = resolve<decltype(&::mpv_render_context_create)>("mpv_render_context_create");
    // Leaves *res as the caller set it.
    return fn ? fn(res, mpv, params) : MPV_ERROR_GENERIC;
}

extern "C" void mpv_render_context_free(mpv_render_context *ctx)
{
    static const auto fn = resolve<decltype(&::mpv_render_context_free)>("mpv_render_context_free");
    if (fn)
        fn(ctx);
}

extern "C" int mpv_render_context_render(mpv_render_context *ctx, mpv_render_param *params)
{
    static const auto fn = resolve<decltype(&::mpv_render_context_render)>("mpv_render_context_render");
    return fn ? fn(ctx, params) : MPV_ERROR_GENERIC;
}

extern "C" void mpv_render_context_set_update_callback(mpv_render_context *ctx, mpv_render_update_fn callback,
                                                       void *callback_ctx)
{
    static const auto fn =
        resolve<decltype(&::mpv_render_context_set_update_callback)>("mpv_render_context_set_update_callback");
    // With no callback registered, no redraw request ever comes from mpv.
    if (fn)
        fn(ctx, callback, callback_ctx);
}

extern "C" uint64_t mpv_render_context_update(mpv_render_context *ctx)
{
    static const auto fn = resolve<decltype(&::mpv_render_context_update)>("mpv_render_context_update");
    // Zero flags: MPV_RENDER_UPDATE_FRAME is not set, so no new frame is reported.
    return fn ? fn(ctx) : 0;
}
