/*
 * Records an X11 screen area, or pictures supplied by a frame source, into an H.264 or MPEG-4
 * file, calling FFmpeg through function pointers looked up at run time. A caller registers the
 * input devices, adds a task, gives it an output file and then starts; the option strings are
 * parsed and checked in those steps, before a thread exists. During a capture one thread grabs and
 * pushes into a short queue while a second takes grabs out, scales them and writes them at the
 * output rate, so slow encoding costs grabs instead of stalling the grabber. Stop ends the
 * grabbing first, lets the encoder empty the queue and flush, and only then completes and closes
 * the file.
 */
#include "platform/capture/screen_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <dlfcn.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

namespace platform::capture {

namespace {

// The FFmpeg libraries are opened when the first capture is asked for, not when the program starts:
// with everything they depend on they are some 150 shared objects, which would add a tenth of a
// second to every start (more on a busy machine) for a feature most sessions never use.
#define VIZ4_FFMPEG_FUNCTIONS(X)                                                                                       \
    X(Util, av_dict_free)                                                                                              \
    X(Util, av_dict_set)                                                                                               \
    X(Util, av_dict_set_int)                                                                                           \
    X(Util, av_frame_alloc)                                                                                            \
    X(Util, av_frame_free)                                                                                             \
    X(Util, av_frame_get_buffer)                                                                                       \
    X(Util, av_frame_unref)                                                                                            \
    X(Util, av_log_set_level)                                                                                          \
    X(Util, av_opt_set)                                                                                                \
    X(Util, av_opt_set_int)                                                                                            \
    X(Util, av_strerror)                                                                                               \
    X(Scale, sws_freeContext)                                                                                          \
    X(Scale, sws_getContext)                                                                                           \
    X(Scale, sws_scale)                                                                                                \
    X(Codec, av_packet_alloc)                                                                                          \
    X(Codec, av_packet_free)                                                                                           \
    X(Codec, av_packet_rescale_ts)                                                                                     \
    X(Codec, avcodec_alloc_context3)                                                                                   \
    X(Codec, avcodec_find_decoder)                                                                                     \
    X(Codec, avcodec_find_encoder)                                                                                     \
    X(Codec, avcodec_free_context)                                                                                     \
    X(Codec, avcodec_open2)                                                                                            \
    X(Codec, avcodec_parameters_from_context)                                                                          \
    X(Codec, avcodec_parameters_to_context)                                                                            \
    X(Codec, avcodec_receive_frame)                                                                                    \
    X(Codec, avcodec_receive_packet)                                                                                   \
    X(Codec, avcodec_send_frame)                                                                                       \
    X(Codec, avcodec_send_packet)                                                                                      \
    X(Format, av_find_best_stream)                                                                                     \
    X(Format, av_guess_format)                                                                                         \
    X(Format, av_interleaved_write_frame)                                                                              \
    X(Format, av_read_frame)                                                                                           \
    X(Format, av_write_trailer)                                                                                        \
    X(Format, avformat_alloc_output_context2)                                                                          \
    X(Format, avformat_close_input)                                                                                    \
    X(Format, avformat_free_context)                                                                                   \
    X(Format, avformat_new_stream)                                                                                     \
    X(Format, avformat_open_input)                                                                                     \
    X(Format, avformat_write_header)                                                                                   \
    X(Format, avio_closep)                                                                                             \
    X(Format, avio_open)                                                                                               \
    X(Device, av_find_input_format)                                                                                    \
    X(Device, avdevice_register_all)

// Two steps are needed: the outer macro expands its argument before the inner one quotes it. With
// one step the library name would end in the text LIBAVUTIL_VERSION_MAJOR instead of its number.
#define VIZ4_STRINGIFY2(x) #x
#define VIZ4_STRINGIFY(x) VIZ4_STRINGIFY2(x)

// One typed pointer for each function in the list above. The pointers stay null when a library
// could not be opened, so callers test FfmpegLoaded before using them.
struct FfmpegLibraries {
    enum Library { Util, Scale, Codec, Format, Device, Count };
// decltype takes the signature from the FFmpeg headers without evaluating the name, so a pointer
// has the right type and the program gets no link-time reference to the library.
#define VIZ4_FFMPEG_POINTER(lib, name) decltype(&::name) name = nullptr;
    VIZ4_FFMPEG_FUNCTIONS(VIZ4_FFMPEG_POINTER)
#undef VIZ4_FFMPEG_POINTER
    std::string error; // empty once every library and function was found
};

// The libraries of the major versions the program was built against, opened once.
const FfmpegLibraries &Ffmpeg() {
    // A function-local static is initialised once even if several threads arrive together. A
    // failure is kept as well: the libraries are not tried again until the program is restarted.
    static const FfmpegLibraries libraries = [] {
        FfmpegLibraries f;
        // The order must match the Library enum, because names and handles are both indexed by it.
        // The major version is part of the file name since structures such as AVFrame are accessed
        // directly, and their layout may change between majors.
        const char *names[FfmpegLibraries::Count] = {
            "libavutil.so." VIZ4_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
            "libswscale.so." VIZ4_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
            "libavcodec.so." VIZ4_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
            "libavformat.so." VIZ4_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
            "libavdevice.so." VIZ4_STRINGIFY(LIBAVDEVICE_VERSION_MAJOR)};
        void *handles[FfmpegLibraries::Count] = {};
        for (int i = 0; i < FfmpegLibraries::Count; ++i) {
            // Kept open for the life of the program: the capture threads may outlive any one user.
            handles[i] = dlopen(names[i], RTLD_NOW | RTLD_LOCAL);
            // Returning at the first library that fails leaves every function pointer null, with
            // the reason in error.
            if (!handles[i]) {
                const char *why = dlerror();
                f.error = std::string("the FFmpeg library ") + names[i] + " could not be opened" +
                          (why ? std::string(": ") + why : std::string());
                return f;
            }
        }
// The lookup goes through the handle of the library named in the list, so a function listed under
// the wrong library may be reported as absent. Only the first absent name is kept in error; the
// later ones do not overwrite it.
#define VIZ4_FFMPEG_LOOKUP(lib, name)                                                                                  \
    f.name = reinterpret_cast<decltype(f.name)>(dlsym(handles[FfmpegLibraries::lib], #name));                          \
    if (!f.name && f.error.empty())                                                                                    \
        f.error = std::string(names[FfmpegLibraries::lib]) + " has no " #name;
        VIZ4_FFMPEG_FUNCTIONS(VIZ4_FFMPEG_LOOKUP)
#undef VIZ4_FFMPEG_LOOKUP
        return f;
    }();
    return libraries;
}

bool FfmpegLoaded() {
    return Ffmpeg().error.empty();
}

} // namespace

namespace {

// Grabs waiting for the encoder; beyond this a new grab is dropped (a 1920 x 1080 grab is 8 MB).
constexpr size_t kQueueLimit = 8;

// Splits at white space and knows no quoting, so an option value cannot contain a blank.
std::vector<std::string> Words(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// Accepts a whole decimal number from -1000000 to 1000000 and leaves out untouched otherwise. "30"
// passes; "30fps" fails because the parse stops before the end of the text. A number too large for
// long is returned by strtol as the largest long, which the range test then refuses.
bool ParseInt(const std::string &text, int &out) {
    if (text.empty())
        return false;
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < -1000000 || v > 1000000)
        return false;
    out = static_cast<int>(v);
    return true;
}

// "A,B" or "AxB".
bool ParsePair(const std::string &text, char sep, int &a, int &b) {
    const size_t at = text.find(sep);
    // The text is split at the first separator, so "-8,-30" gives -8 and -30. When only the second
    // half is bad, a has already been changed, so the values count only if the result is true.
    return at != std::string::npos && ParseInt(text.substr(0, at), a) && ParseInt(text.substr(at + 1), b);
}

// Needs the libraries to be loaded, since it calls through the pointer table.
std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = "";
    Ffmpeg().av_strerror(code, text, sizeof text);
    return text;
}

// The steady clock does not jump when the system time is set. Its starting point is arbitrary, so
// only differences between two results mean anything.
int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// An X window's size and its corner on the screen, and the screen's size (window 0: the screen's
// root window itself); False when X cannot tell.
struct XWindowPlace {
    int x = 0, y = 0, width = 0, height = 0, screenWidth = 0, screenHeight = 0;
};
bool XWindowOnScreen(const char *display, uint32_t window, XWindowPlace &out) {
    int screenNumber = 0;
    // xcb_connect reports failure through the connection's error state, and even a failed
    // connection has to be disconnected, which is done at the end on every path.
    xcb_connection_t *c = xcb_connect(display, &screenNumber);
    bool ok = false;
    if (c && !xcb_connection_has_error(c)) {
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        // The display name may select a screen other than the first; the roots are stepped through
        // until the one xcb_connect reported.
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        if (it.rem) {
            const xcb_window_t root = it.data->root;
            out.screenWidth = it.data->width_in_pixels;
            out.screenHeight = it.data->height_in_pixels;
            if (window == 0)
                window = root;
            xcb_get_geometry_reply_t *geo = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
            // The geometry's own x and y are relative to the parent, which may be the window
            // manager's frame. Translating the window's point 0,0 to the root gives its place on
            // the screen however deeply it is nested.
            xcb_translate_coordinates_reply_t *at =
                xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
            // Either reply is null if the window no longer exists, and the function then returns
            // false.
            if (geo && at) {
                out.width = geo->width;
                out.height = geo->height;
                out.x = at->dst_x;
                out.y = at->dst_y;
                ok = true;
            }
            std::free(geo);
            std::free(at);
        }
    }
    if (c)
        xcb_disconnect(c);
    return ok;
}

} // namespace

// Reads key and value pairs such as "-f gdicapture -framerate 30 -s 800,600". The size is
// mandatory and must be positive, and the format must be gdicapture, although the picture itself
// is grabbed through X11. On false, out has already been reset and perhaps partly filled. A
// repeated key takes the last value.
bool ParseGrabOptions(const std::string &text, GrabOptions &out) {
    const std::vector<std::string> w = Words(text);
    out = GrabOptions{};
    bool size = false;
    // The loop stops one word early so that a value exists for each key; a key at the very end is
    // ignored.
    for (size_t i = 0; i + 1 < w.size(); ++i) {
        const std::string &key = w[i], &value = w[i + 1];
        if (key == "-f") {
            out.format = value;
        } else if (key == "-framerate") {
            if (!ParseInt(value, out.framerate) || out.framerate < 1 || out.framerate > 240)
                return false;
        } else if (key == "-capture_offset") {
            if (!ParsePair(value, ',', out.offsetX, out.offsetY))
                return false;
        } else if (key == "-capture_flags") {
            // Flags as "+name" or "-name", run together.
            out.cursor = value.find("+cursor") != std::string::npos;
        } else if (key == "-s") {
            size = ParsePair(value, ',', out.width, out.height);
        } else {
            // An unknown word is passed over alone, so its value is examined next as if it were a
            // key. This lets options this parser does not know stand in the text.
            continue;
        }
        // Steps over the value just used, so that it is not taken for a key.
        ++i;
    }
    return size && out.width > 0 && out.height > 0 && out.format == "gdicapture";
}

// Works like ParseGrabOptions, but here the size is written with an x, as in "-s 1280x720", and
// each side is limited to 16384. The codec must be h264 or mpeg4. Quality may be any number
// ParseInt accepts, because OpenOutput brings it into the encoder's range.
bool ParseOutputOptions(const std::string &text, OutputOptions &out) {
    const std::vector<std::string> w = Words(text);
    out = OutputOptions{};
    bool size = false;
    for (size_t i = 0; i + 1 < w.size(); ++i) {
        const std::string &key = w[i], &value = w[i + 1];
        if (key == "-r") {
            if (!ParseInt(value, out.rate) || out.rate < 1 || out.rate > 240)
                return false;
        } else if (key == "-c:v") {
            out.codec = value;
        } else if (key == "-s") {
            size = ParsePair(value, 'x', out.width, out.height);
        } else if (key == "-q:v") {
            if (!ParseInt(value, out.quality))
                return false;
        } else {
            continue;
        }
        ++i;
    }
    return size && out.width > 0 && out.height > 0 && out.width <= 16384 && out.height <= 16384 &&
           (out.codec == "h264" || out.codec == "mpeg4");
}

// Holds the task list and the state of the one running capture. Start fills the capture state
// before the threads exist and Stop clears it after both have ended; in between, the grab thread
// uses the input and the encode thread the decoder, scaler, encoder and output, so these need no
// lock.
struct ScreenEncoder::Impl {
    struct Task {
        std::string inputName;
        GrabOptions grab;
        std::string outputFile;
        OutputOptions out;
        bool hasOutput = false;
    };
    std::vector<Task> tasks;

    // Carries either a packet or a frame, never both. The packet is a plain pointer without a
    // destructor, so whoever ends up with the grab must free it: Push when it drops the grab,
    // otherwise Encode.
    struct Grab {
        AVPacket *packet = nullptr; // from the X11 grabber
        SourceFrame frame;          // from the frame source
        int64_t timeUs = 0;
    };

    // Set by Start, used by the two threads, released by Stop.
    Task task;
    AVFormatContext *input = nullptr;
    AVCodecContext *decoder = nullptr;
    int inputStream = 0;
    AVFormatContext *output = nullptr;
    AVCodecContext *encoder = nullptr;
    AVStream *stream = nullptr;
    SwsContext *sws = nullptr;
    // The source format and size sws was made for; -1 means there is no scaler yet.
    int swsFormat = -1, swsWidth = 0, swsHeight = 0;
    int encWidth = 0, encHeight = 0;
    int grabWidth = 0, grabHeight = 0; // the part of the asked area that lies on the screen
    FrameSourceFn source;
    std::thread grabThread, encodeThread;
    // Seen by the grab thread only. The encode thread ends through grabDone, so that grabs already
    // queued are still written.
    std::atomic<bool> stopGrab{false};
    std::mutex lock;
    std::condition_variable wake;
    // lock guards the queue and grabDone together, because the encode thread waits on both.
    std::deque<Grab> queue;
    bool grabDone = false;
    // Time of the first encoded picture, which becomes output time zero; -1 until there is one.
    // nextIndex is the first output slot not yet filled. Only the encode thread changes them
    // during a capture.
    int64_t firstUs = -1;
    int64_t nextIndex = 0;
    // Atomic so that Counters can read them while both threads are running.
    std::atomic<uint64_t> grabbed{0}, dropped{0}, written{0};
    std::string error;
    mutable std::mutex errorLock;

    void SetError(std::string text) {
        std::lock_guard g(errorLock);
        error = std::move(text);
    }

    // Opens the grabber and its decoder for the task's area. On false some of it may already be
    // open; Start then calls CloseInput, which releases whatever exists.
    bool OpenX11Grab() {
        const char *display = std::getenv("DISPLAY");
        if (!display || !*display)
            return false;
        const AVInputFormat *fmt = Ffmpeg().av_find_input_format("x11grab");
        if (!fmt)
            return false;
        const GrabOptions &g = task.grab;
        // "video=<id>" grabs one window; "video=0" the whole screen.
        const std::string id = task.inputName.rfind("video=", 0) == 0 ? task.inputName.substr(6) : "0";
        // Text that is not a number gives 0, which means the whole screen.
        const uint32_t window = static_cast<uint32_t>(std::strtoul(id.c_str(), nullptr, 10));
        // X keeps the window manager's frame in a window of its own: a grab that asks for the frame
        // (a negative offset) starts at the window's own corner.
        const int x = std::max(0, g.offsetX), y = std::max(0, g.offsetY);
        // The grabber refuses an area reaching outside the window or screen: only the part inside
        // is grabbed, and the rest of the picture stays black.
        XWindowPlace place;
        if (!XWindowOnScreen(display, window, place) || x >= place.width || y >= place.height) {
            SetError("nothing to grab at the offset");
            return false;
        }
        // A window is recorded as the screen shows it: its area is grabbed from the screen, so that
        // the windows kept above it (tool windows, the capture buttons' own window) are recorded as
        // drawn. Read from the window itself, the parts they cover come out black.
        const int screenX = place.x + x, screenY = place.y + y;
        const int left = std::max(0, screenX), top = std::max(0, screenY);
        // Limits the width by what was asked, what is left of the window and what is left of the
        // screen. An 800 x 600 window at 1400,300 on a 1920 x 1080 screen, grabbed from offset
        // 0,0, gives min(800, 800, 520) = 520 wide and min(600, 600, 780) = 600 high.
        grabWidth = std::min({g.width, place.width - x, place.screenWidth - left});
        grabHeight = std::min({g.height, place.height - y, place.screenHeight - top});
        if (grabWidth <= 0 || grabHeight <= 0) {
            SetError("nothing to grab at the offset");
            return false;
        }
        AVDictionary *opts = nullptr;
        Ffmpeg().av_dict_set_int(&opts, "framerate", g.framerate, 0);
        Ffmpeg().av_dict_set(&opts, "video_size", (std::to_string(grabWidth) + "x" + std::to_string(grabHeight)).c_str(), 0);
        Ffmpeg().av_dict_set_int(&opts, "grab_x", left, 0);
        Ffmpeg().av_dict_set_int(&opts, "grab_y", top, 0);
        Ffmpeg().av_dict_set_int(&opts, "draw_mouse", g.cursor ? 1 : 0, 0);
        const int rc = Ffmpeg().avformat_open_input(&input, display, fmt, &opts);
        // avformat_open_input leaves the entries it did not use in the dictionary, so it is freed
        // whether the opening succeeded or not.
        Ffmpeg().av_dict_free(&opts);
        if (rc < 0) {
            SetError("X11 grab: " + AvError(rc));
            input = nullptr;
            return false;
        }
        inputStream = Ffmpeg().av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (inputStream < 0)
            return false;
        const AVCodecParameters *par = input->streams[inputStream]->codecpar;
        // The grabber delivers its pictures as packets, so a decoder is needed to turn them into
        // frames with planes, line sizes and a pixel format that the scaler can take.
        const AVCodec *codec = Ffmpeg().avcodec_find_decoder(par->codec_id);
        decoder = codec ? Ffmpeg().avcodec_alloc_context3(codec) : nullptr;
        if (!decoder || Ffmpeg().avcodec_parameters_to_context(decoder, par) < 0 || Ffmpeg().avcodec_open2(decoder, codec, nullptr) < 0)
            return false;
        return true;
    }

    // May be called at any stage and more than once: the free calls accept null and set their
    // pointers to null. GrabLoop depends on this, since a null input is what makes it use the
    // frame source.
    void CloseInput() {
        if (!FfmpegLoaded())
            return;
        Ffmpeg().avcodec_free_context(&decoder);
        if (input)
            Ffmpeg().avformat_close_input(&input);
    }

    // Builds container, encoder, stream and file, with the container chosen from the file name.
    // The order matters: options are set before the encoder is opened, its parameters are copied
    // to the stream after that, and the header comes last. On false the caller must run
    // CloseOutput(false).
    bool OpenOutput() {
        const OutputOptions &o = task.out;
        if (Ffmpeg().avformat_alloc_output_context2(&output, nullptr, nullptr, task.outputFile.c_str()) < 0 || !output) {
            SetError("no container for " + task.outputFile);
            return false;
        }
        const AVCodec *codec = Ffmpeg().avcodec_find_encoder(o.codec == "h264" ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4);
        if (!codec) {
            SetError("no encoder for " + o.codec);
            return false;
        }
        encoder = Ffmpeg().avcodec_alloc_context3(codec);
        // 4:2:0 chroma covers two by two pixels: an odd side gets one padding pixel.
        encWidth = o.width + (o.width & 1);
        encHeight = o.height + (o.height & 1);
        encoder->width = encWidth;
        encoder->height = encHeight;
        encoder->pix_fmt = AV_PIX_FMT_YUV420P;
        encoder->time_base = AVRational{1, o.rate};
        encoder->framerate = AVRational{o.rate, 1};
        // A key frame at least every two seconds, so that a player can seek without decoding from
        // far back.
        encoder->gop_size = o.rate * 2;
        // Without B-frames, packets leave the encoder in display order.
        encoder->max_b_frames = 0;
        // Zero lets the codec choose the number of threads.
        encoder->thread_count = 0;
        const int q = std::clamp(o.quality, 1, 31);
        if (o.codec == "h264") {
            // The quantiser scale read as a constant-quality factor: 5 (the default) gives 22.
            Ffmpeg().av_opt_set(encoder->priv_data, "preset", "ultrafast", 0);
            Ffmpeg().av_opt_set_int(encoder->priv_data, "crf", std::min(51, 17 + q), 0);
        } else {
            // MPEG-4 takes the scale as a fixed quantiser, given in lambda units; without the flag
            // global_quality would not select constant quality.
            encoder->flags |= AV_CODEC_FLAG_QSCALE;
            encoder->global_quality = FF_QP2LAMBDA * q;
        }
        // Some containers, MP4 among them, store the codec headers once for the file instead of in
        // the stream. The encoder has to know this before it is opened.
        if (output->oformat->flags & AVFMT_GLOBALHEADER)
            encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int rc = Ffmpeg().avcodec_open2(encoder, codec, nullptr);
        if (rc < 0) {
            SetError("encoder: " + AvError(rc));
            return false;
        }
        stream = Ffmpeg().avformat_new_stream(output, nullptr);
        if (!stream || Ffmpeg().avcodec_parameters_from_context(stream->codecpar, encoder) < 0)
            return false;
        // Only a proposal: writing the header may replace the stream's time base, which is why
        // WritePackets rescales every packet.
        stream->time_base = encoder->time_base;
        stream->avg_frame_rate = encoder->framerate;
        if (!(output->oformat->flags & AVFMT_NOFILE)) {
            rc = Ffmpeg().avio_open(&output->pb, task.outputFile.c_str(), AVIO_FLAG_WRITE);
            if (rc < 0) {
                SetError("cannot write " + task.outputFile + ": " + AvError(rc));
                return false;
            }
        }
        rc = Ffmpeg().avformat_write_header(output, nullptr);
        if (rc < 0) {
            SetError("header: " + AvError(rc));
            return false;
        }
        return true;
    }

    // finished tells whether a header was written and the capture ran: then the trailer is
    // written, which must happen while the file is still open. Otherwise the file at the output
    // path is removed, and the error code overload keeps a file that does not exist from throwing.
    void CloseOutput(bool finished) {
        if (!FfmpegLoaded())
            return;
        if (output) {
            if (finished)
                Ffmpeg().av_write_trailer(output);
            if (output->pb && !(output->oformat->flags & AVFMT_NOFILE))
                Ffmpeg().avio_closep(&output->pb);
            Ffmpeg().avformat_free_context(output);
            output = nullptr;
            if (!finished) {
                std::error_code ec;
                std::filesystem::remove(task.outputFile, ec);
            }
        }
        Ffmpeg().avcodec_free_context(&encoder);
        Ffmpeg().sws_freeContext(sws);
        sws = nullptr;
        // Together with the null sws, this makes the next capture build a new scaler, since its
        // output size may differ.
        swsFormat = -1;
        stream = nullptr;
    }

    // Takes every packet the encoder has ready and stops when it wants more input or is at its
    // end. It runs after each frame sent, so the encoder's output cannot pile up and block the
    // next frame. Writing takes over the packet's data and leaves the packet blank, so one packet
    // serves the whole loop.
    void WritePackets() {
        AVPacket *pkt = Ffmpeg().av_packet_alloc();
        while (Ffmpeg().avcodec_receive_packet(encoder, pkt) == 0) {
            Ffmpeg().av_packet_rescale_ts(pkt, encoder->time_base, stream->time_base);
            pkt->stream_index = stream->index;
            Ffmpeg().av_interleaved_write_frame(output, pkt);
        }
        Ffmpeg().av_packet_free(&pkt);
    }

    // Converts one grabbed picture and writes it at the output rate: the frame's time picks its
    // output slot; slots the grab skipped repeat it, a frame that comes before its slot is left out.
    void EncodePicture(const uint8_t *const data[4], const int linesize[4], int format, int width, int height,
                       int64_t timeUs) {
        // The asked grab area maps onto the output size; a smaller picture (clipped at the screen's
        // edge, or a smaller source) keeps that scale and fills the top-left part.
        const int dstW = std::clamp(int(int64_t(width) * task.out.width / task.grab.width), 1, task.out.width);
        // With 800 x 600 asked and an output of 400 x 300, a grab clipped to 520 x 600 becomes 260
        // x 300 and leaves the right 140 columns black. The lower limit of 1 keeps a very small
        // picture from giving the scaler an empty target.
        const int dstH = std::clamp(int(int64_t(height) * task.out.height / task.grab.height), 1, task.out.height);
        // The target size need not be compared: within one capture it follows from the source
        // width and height.
        if (!sws || swsFormat != format || swsWidth != width || swsHeight != height) {
            Ffmpeg().sws_freeContext(sws);
            sws = Ffmpeg().sws_getContext(width, height, static_cast<AVPixelFormat>(format), dstW, dstH, AV_PIX_FMT_YUV420P,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr);
            swsFormat = format;
            swsWidth = width;
            swsHeight = height;
        }
        if (!sws)
            return;
        AVFrame *frame = Ffmpeg().av_frame_alloc();
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = encWidth;
        frame->height = encHeight;
        if (Ffmpeg().av_frame_get_buffer(frame, 0) < 0) {
            Ffmpeg().av_frame_free(&frame);
            return;
        }
        // What the picture does not cover (padding, or the part of the area off the screen) is black.
        if (dstW < encWidth || dstH < encHeight) {
            // Luma 16 with chroma 128 is black in limited-range YUV; zeros in all three planes
            // would show as green. The chroma planes have half the rows, which divides evenly
            // because encHeight was made even.
            std::fill_n(frame->data[0], size_t(frame->linesize[0]) * size_t(encHeight), uint8_t(16));
            std::fill_n(frame->data[1], size_t(frame->linesize[1]) * size_t(encHeight / 2), uint8_t(128));
            std::fill_n(frame->data[2], size_t(frame->linesize[2]) * size_t(encHeight / 2), uint8_t(128));
        }
        Ffmpeg().sws_scale(sws, data, linesize, 0, height, frame->data, frame->linesize);
        if (firstUs < 0)
            firstUs = timeUs;
        // Rounds to the nearest slot. At 30 frames a second a picture at 100000 us gives (3000000
        // + 500000) / 1000000 = 3; if slot 0 was the last one filled, it is written three times,
        // as 1, 2 and 3. A picture at 10000 us gives 0, which is already filled, so it is left
        // out.
        const int64_t slot = ((timeUs - firstUs) * task.out.rate + 500000) / 1000000;
        for (; nextIndex <= slot; ++nextIndex) {
            frame->pts = nextIndex;
            // After a refused frame nextIndex stays where it is, so the next picture starts again
            // at the same slot.
            if (Ffmpeg().avcodec_send_frame(encoder, frame) < 0)
                break;
            ++written;
            WritePackets();
        }
        Ffmpeg().av_frame_free(&frame);
    }

    // Brings both kinds of grab to EncodePicture: a packet goes through the decoder first, a
    // source frame is passed on as it is. The packet is freed here even if the decoder refuses it.
    void Encode(Grab &g) {
        if (g.packet) {
            if (Ffmpeg().avcodec_send_packet(decoder, g.packet) >= 0) {
                AVFrame *picture = Ffmpeg().av_frame_alloc();
                while (Ffmpeg().avcodec_receive_frame(decoder, picture) == 0) {
                    EncodePicture(picture->data, picture->linesize, picture->format, picture->width, picture->height,
                                  g.timeUs);
                    Ffmpeg().av_frame_unref(picture);
                }
                Ffmpeg().av_frame_free(&picture);
            }
            Ffmpeg().av_packet_free(&g.packet);
        } else if (g.frame.width > 0 && g.frame.height > 0 &&
                   g.frame.bgra.size() >= size_t(g.frame.width) * size_t(g.frame.height) * 4) {
            // BGRA is a single plane and its rows are taken as tightly packed, width * 4 bytes
            // each. The size test above keeps the scaler from reading beyond the buffer.
            const uint8_t *data[4] = {g.frame.bgra.data(), nullptr, nullptr, nullptr};
            const int linesize[4] = {g.frame.width * 4, 0, 0, 0};
            EncodePicture(data, linesize, AV_PIX_FMT_BGRA, g.frame.width, g.frame.height, g.timeUs);
        }
    }

    // Hands a grab to the encode thread without ever waiting for room. A dropped grab does not
    // shorten the video, because the next picture encoded also fills the slots that were missed.
    void Push(Grab g) {
        ++grabbed;
        std::unique_lock l(lock);
        if (queue.size() >= kQueueLimit) {
            ++dropped;
            l.unlock();
            // For a grab from the frame source the packet is null, which av_packet_free accepts.
            Ffmpeg().av_packet_free(&g.packet);
            return;
        }
        queue.push_back(std::move(g));
        // Unlocking before the notification spares the woken thread from running straight into a
        // lock that is still held.
        l.unlock();
        wake.notify_one();
    }

    // Runs until Stop asks it to end or the grabber fails. Either way it sets grabDone, without
    // which the encode thread would wait for ever.
    void GrabLoop() {
        const int64_t periodUs = 1000000 / std::max(1, task.grab.framerate);
        int64_t due = NowUs();
        while (!stopGrab) {
            Grab g;
            if (input) {
                g.packet = Ffmpeg().av_packet_alloc();
                // The X11 grabber waits here for the next picture, at the rate given when it was
                // opened, so this branch needs no pacing of its own.
                if (Ffmpeg().av_read_frame(input, g.packet) < 0) {
                    Ffmpeg().av_packet_free(&g.packet);
                    break;
                }
                g.timeUs = NowUs();
            } else {
                // The frame source is paced here at the grab rate.
                const int64_t now = NowUs();
                if (now < due)
                    std::this_thread::sleep_for(std::chrono::microseconds(due - now));
                // The schedule advances by a fixed period, 33333 us at 30 a second, not from the
                // current time. A late grab is thus followed by a shorter wait, and delays do not
                // add up.
                due += periodUs;
                g.timeUs = NowUs();
                // A source with nothing to give is asked again a period later. The missed grab
                // counts neither as grabbed nor as dropped.
                if (!source || !source(g.frame))
                    continue;
            }
            Push(std::move(g));
        }
        {
            std::lock_guard l(lock);
            // Set under the lock so that the change cannot fall between the encode thread's test
            // of the condition and its going to sleep, which would lose the wake-up.
            grabDone = true;
        }
        wake.notify_one();
    }

    void EncodeLoop() {
        for (;;) {
            std::unique_lock l(lock);
            wake.wait(l, [this] { return !queue.empty() || grabDone; });
            // The wait ended with an empty queue, so grabDone is set and nothing more will come.
            // As long as grabs remain they are encoded first, even after the grabbing has ended.
            if (queue.empty())
                break;
            Grab g = std::move(queue.front());
            queue.pop_front();
            // The lock is released before the slow encoding, so that Push can go on filling the
            // queue meanwhile.
            l.unlock();
            Encode(g);
        }
        // Flush the encoder's delayed frames.
        if (Ffmpeg().avcodec_send_frame(encoder, nullptr) >= 0)
            WritePackets();
    }
};

ScreenEncoder::ScreenEncoder() : impl_(std::make_unique<Impl>()) {}

// The threads work on the Impl object by reference, so they have to be joined before it is
// destroyed.
ScreenEncoder::~ScreenEncoder() {
    Stop();
}

// OpenX11Grab finds the x11grab device only after this has run, so it belongs before Start. It may
// be called repeatedly; only the first call does anything.
void ScreenEncoder::RegisterInputDevices() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!FfmpegLoaded())
            return;
        Ffmpeg().avdevice_register_all();
        // The libraries' progress notes stay quiet; failures come back through LastError.
        Ffmpeg().av_log_set_level(AV_LOG_ERROR);
    });
}

void ScreenEncoder::ClearTasks() {
    impl_->tasks.clear();
    // A new capture is being set up: an earlier one's failure no longer applies.
    impl_->SetError({});
}

// Returns the task's index, counted from 0, or -1 with the reason in LastError. Nothing is added
// when the options are not understood.
int ScreenEncoder::AddTask(const std::string &inputName, const std::string &inputOptions) {
    Impl::Task t;
    if (!ParseGrabOptions(inputOptions, t.grab)) {
        impl_->SetError("grab options not understood: " + inputOptions);
        return -1;
    }
    t.inputName = inputName;
    impl_->tasks.push_back(std::move(t));
    return static_cast<int>(impl_->tasks.size()) - 1;
}

// Returns 0, or -1 for an unknown task, -2 for bad options, -3 when the libraries or a container
// for the file name are not available, and -4 when there is no encoder. Checking this here reports
// the trouble before a capture is started; the file itself is opened only by Start.
int ScreenEncoder::SetOutputFile(int task, const std::string &fileName, const std::string &outputOptions) {
    if (task < 0 || size_t(task) >= impl_->tasks.size())
        return -1;
    Impl::Task &t = impl_->tasks[size_t(task)];
    if (!ParseOutputOptions(outputOptions, t.out)) {
        impl_->SetError("output options not understood: " + outputOptions);
        return -2;
    }
    if (!FfmpegLoaded()) {
        impl_->SetError(Ffmpeg().error);
        return -3;
    }
    if (!Ffmpeg().av_guess_format(nullptr, fileName.c_str(), nullptr)) {
        impl_->SetError("no container for " + fileName);
        return -3;
    }
    if (!Ffmpeg().avcodec_find_encoder(t.out.codec == "h264" ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4)) {
        impl_->SetError("no encoder for " + t.out.codec);
        return -4;
    }
    t.outputFile = fileName;
    // Marks the task as one Start may choose, so it is set after all checks have passed.
    t.hasOutput = true;
    return 0;
}

// Tasks after the removed one move down by one, so indices returned earlier for them no longer
// fit. An index out of range is ignored. A running capture is not affected, as it works on its own
// copy of the task.
void ScreenEncoder::RemoveTask(int task) {
    if (task >= 0 && size_t(task) < impl_->tasks.size())
        impl_->tasks.erase(impl_->tasks.begin() + task);
}

void ScreenEncoder::SetPreview(bool, bool) {}

// Records the first task that has an output file; other tasks are not used. Returns false if a
// capture is already running or something could not be opened, and in the latter case what had
// been opened is released again.
bool ScreenEncoder::Start() {
    if (running_)
        return false;
    Impl &m = *impl_;
    const Impl::Task *task = nullptr;
    for (const Impl::Task &t : m.tasks)
        if (t.hasOutput) {
            task = &t;
            break;
        }
    if (!task) {
        m.SetError("no task with an output file");
        return false;
    }
    if (!FfmpegLoaded()) {
        m.SetError(Ffmpeg().error);
        return false;
    }
    // The task and the frame source are copied, so the caller may change either during the capture
    // without disturbing the threads.
    m.task = *task;
    m.source = FrameSource;
    m.stopGrab = false;
    m.grabDone = false;
    // Nothing is left to free here: the encode thread of an earlier capture emptied the queue
    // before it ended.
    m.queue.clear();
    m.firstUs = -1;
    m.nextIndex = 0;
    m.grabbed = m.dropped = m.written = 0;
    // The X11 grab is tried first unless the frame source is preferred. If it fails halfway,
    // CloseInput clears what it opened, so that input is null and GrabLoop turns to the frame
    // source; without a source the start fails.
    const bool grabOpen = (!PreferFrameSource && m.OpenX11Grab()) || (m.CloseInput(), m.source != nullptr);
    if (!grabOpen) {
        m.CloseInput();
        // A more exact reason that is already recorded is kept.
        if (m.error.empty())
            m.SetError("no screen to grab");
        return false;
    }
    if (!m.OpenOutput()) {
        m.CloseOutput(false);
        m.CloseInput();
        return false;
    }
    running_ = true;
    m.encodeThread = std::thread([&m] { m.EncodeLoop(); });
    m.grabThread = std::thread([&m] { m.GrabLoop(); });
    return true;
}

// Each step depends on the one before: the grab thread must end so that grabDone is set, the
// encode thread then empties the queue and flushes, and the trailer may follow only when the last
// packet is written. The call therefore blocks until the remaining grabs are encoded. Without a
// running capture it does nothing.
void ScreenEncoder::Stop() {
    if (!running_)
        return;
    Impl &m = *impl_;
    // Tested between grabs, so the join waits for a grab in progress to return.
    m.stopGrab = true;
    if (m.grabThread.joinable())
        m.grabThread.join();
    if (m.encodeThread.joinable())
        m.encodeThread.join();
    m.CloseOutput(true);
    m.CloseInput();
    running_ = false;
}

// The three values are read one after another, so during a capture they may be a grab apart.
// written counts output frames, repeats included, and can exceed grabbed when the output rate is
// higher than the grab rate.
CaptureCounters ScreenEncoder::Counters() const {
    return CaptureCounters{impl_->grabbed.load(), impl_->dropped.load(), impl_->written.load()};
}

// Returns a copy made under the lock, so the text stays valid when a later call replaces the
// error.
std::string ScreenEncoder::LastError() const {
    std::lock_guard g(impl_->errorLock);
    return impl_->error;
}

} // namespace platform::capture
