// Fuzzes the road from a service answer to the screen: the first byte picks the HTTP status, the
// rest is the body. The answer becomes an ApiResult (always an object), and every display rule
// that shows members of one runs on it: the account dialog, the device dialog, the server rows,
// the account summary, and the account answer's own reading.
#include "fuzz_support.h"
#include "service/api_client.h"
#include "service/endpoints.h"
#include "service/http_exchange.h"
#include "ui/account_dialogs.h"
#include "ui/server_picker.h"
#include "ui/vpn_page.h"

namespace {

constexpr int STATUSES[] = {200, 201, 204, 301, 400, 401, 403, 404, 409, 429, 500, 502, 503, 0};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    halvora::HttpResponse r;
    r.status = STATUSES[data[0] % std::size(STATUSES)];
    r.network_error = r.status == 0;
    if (r.network_error)
        r.error = halvora::fuzz::text(data + 1, size - 1);
    else
        r.body = QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    const halvora::ApiResult result = halvora::to_api_result(r);
    if (!result.is_object())
        std::abort();
    const halvora::AccountView view = halvora::account_view(result);
    if (!view.failed && view.rows.size() != 5)
        std::abort();
    (void)halvora::device_rows(result);
    const halvora::Json& servers = halvora::json_member(result, "servers");
    if (servers.is_array())
        for (const halvora::Json& e : servers)
            if (e.is_object())
                (void)halvora::server_row_text(e);
    const halvora::DashboardTexts dash = halvora::dashboard_texts(result);
    if (dash.tier && dash.labels.size() != 4)
        std::abort();
    const halvora::api::CallResult read = halvora::api::read_account(result);
    if (read.ok == view.failed || (view.failed && read.message != view.failure))
        std::abort();
    return 0;
}
