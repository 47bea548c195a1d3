-- wrk script of the load benchmarks: cycles through the calls of the calls
-- file $BENCH_CALLS_FILE (name, method and JSON body separated by tabs), each
-- with the User-Token $MALL_BENCH_TOKEN; $BENCH_CALL keeps the call of that
-- name only. Each thread starts at another call. $BENCH_THINK_MS (default 0)
-- is a pause of each connection between an answer and its next request: 64
-- clients that think, where 0 makes each send again at once.
local requests = {}
local next_index = 0
local think_ms = tonumber(os.getenv("BENCH_THINK_MS") or "") or 0

function init(args)
  local token = os.getenv("MALL_BENCH_TOKEN")
  local only = os.getenv("BENCH_CALL") or ""
  for line in io.lines(os.getenv("BENCH_CALLS_FILE")) do
    local name, method, body = line:match("^([^#\t][^\t]*)\t([^\t]+)\t(.*)$")
    if name and (only == "" or only == name) then
      local headers = {["Content-Type"] = "application/json", ["User-Token"] = token}
      requests[#requests + 1] = wrk.format("POST", "/go/Mall/" .. method, headers, body)
    end
  end
  if #requests == 0 then
    error("no call named '" .. only .. "'")
  end
  next_index = math.random(#requests) - 1
end

function request()
  next_index = next_index % #requests + 1
  return requests[next_index]
end

if think_ms > 0 then
  function delay()
    return think_ms
  end
end
