#pragma once
// Owners of libcurl's handles (see core/handle.hpp).

#include <curl/curl.h>

#include "core/handle.hpp"

namespace orvex {

using CurlEasy = handle<CURL, curl_easy_cleanup>;
using CurlMulti = handle<CURLM, curl_multi_cleanup>;
using CurlUrl = handle<CURLU, curl_url_cleanup>;
using CurlSlist = handle<curl_slist, curl_slist_free_all>;
// A text libcurl allocated (curl_url_get, curl_easy_escape).
using CurlString = handle<char, curl_free>;

}  // namespace orvex
