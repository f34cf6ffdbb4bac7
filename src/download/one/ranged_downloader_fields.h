// The downloader's fields, shared by the files that implement it.
#pragma once

#include "download/common/answer_identity.h"
#include "download/one/ranged_downloader.h"
#include "net/proxy_setting.h"

#include <optional>

namespace quillmoor {

struct RangedDownloader::Fields {
    RequestObjectFactory factory;
    MillisecondClock clock;

    std::shared_ptr<RequestObject> request_object;
    bool initialised = false;
    Text url;
    Text referer;
    std::int32_t block_time_limit_ms = 0;
    Text message;
    Text local_path;
    bool downloading = false;
    std::int64_t position = 0;
    ProgressRoutine progress_routine;
    FinishRoutine finish_routine;
    std::int64_t total_length = 0;
    bool stop_requested = false;
    std::int32_t block_size = 0;
    AppendObserver append_observer;
    FinishHold finish_hold;
    std::int64_t size_bound = -1;
    std::optional<AnswerIdentity> kept_version; // the version the next transfers keep
    std::optional<AnswerIdentity> version;      // of the transfer's first 206 answer
    int write_error = 0; // the system's error number when the last transfer could not write
    std::string ca_file; // empty: the system's certificates
    RequestLog request_log;
    ProxySetting proxy;          // default: a direct connection
    std::int64_t rate_limit = 0; // bytes a second; 0: none
};

} // namespace quillmoor
