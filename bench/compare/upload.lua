-- wrk: each request POSTs a 1 MB file as multipart/form-data to upload.pl.
local boundary = "----tobrin-compare-boundary"
local file = string.rep("0123456789abcdef", 65536)
wrk.method = "POST"
wrk.headers["Content-Type"] = "multipart/form-data; boundary=" .. boundary
wrk.body = "--" .. boundary .. "\r\n" ..
    "Content-Disposition: form-data; name=\"file\"; filename=\"one.bin\"\r\n" ..
    "Content-Type: application/octet-stream\r\n\r\n" .. file .. "\r\n--" .. boundary .. "--\r\n"
