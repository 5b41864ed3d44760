-- wrk: each request asks for the next path of a file, one path a line,
-- given after "--"; each thread starts at its own place in the list.
local paths = {}
local at = 0

-- KPK_BENCH_PAUSE_MS: each connection waits this long after an answer
-- before its next request, which holds the load below the server's most.
local pause = tonumber(os.getenv("KPK_BENCH_PAUSE_MS") or "")
if pause then
  function delay()
    return pause
  end
end

function init(args)
  for line in io.lines(args[1]) do
    paths[#paths + 1] = line
  end
  at = math.random(#paths)
end

function request()
  at = at % #paths + 1
  return wrk.format("GET", paths[at])
end
