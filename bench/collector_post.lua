-- wrk script for the collector's bench: POSTs documents shaped like the
-- plug-in's, each unique unless REPEAT_SHARE (0 to 1) of them repeat one
-- that this thread sent before.
local repeat_share = tonumber(os.getenv("REPEAT_SHARE") or "0")
local close = os.getenv("CONNECTION_CLOSE") == "1"
local sent = {}
local counter = 0
local prefix

function init(args)
  local seed = tonumber(tostring({}):match("0x(%x+)"), 16) or os.time()
  math.randomseed(seed)
  prefix = string.format("%08x", math.random(0, 0x7fffffff))
end

local headers = { ["Content-Type"] = "application/x-www-form-urlencoded" }
if close then headers["Connection"] = "close" end

local template = '{"timestamp": %d, "product_name": "Kova Studio 2026", "action": "install", ' ..
  '"suite_version": "2026.1.0", "platform": "linux", "platform_details": "Debian GNU\\/Linux 12\\n", ' ..
  '"arch_bits": 64, "source": "external", "installed_products": "kcc;kmx;", "message": {' ..
  '"product_name": "Kova Studio 2026", "mode": "install", "install_status": "success", ' ..
  '"installer_mode": "online", "ui_mode": "gui", "lang": "en_US", "machine_code": "%s", ' ..
  '"cpu_info": "{\\"Caption\\":\\"GenuineIntel Family 6 Model 85 Stepping 7\\",\\"Name\\":\\"Xeon\\",\\"Arch\\":\\"NA\\"}", ' ..
  '"current_dialog": "finish", "visited_dialogs": "welcome,license,components,location,progress,finish", ' ..
  '"units_retcodes": "kcc:0,kmx:0,kdb:0,run:%s-%d", "prereqs": "disk_space:ok,32bit_libs:ok", ' ..
  '"install_time": "%d", "download_time": "%d", "eclipse_integration_type": "none"}}'

function request()
  local body
  if counter > 0 and math.random() < repeat_share then
    body = sent[math.random(1, #sent)]
  else
    counter = counter + 1
    local code = string.char(65 + math.random(0, 25), 65 + math.random(0, 25), 65 + math.random(0, 25),
      65 + math.random(0, 25))
    body = string.format(template, os.time(), code, prefix, counter, math.random(30, 900), math.random(1, 300))
    if #sent < 1000 then sent[#sent + 1] = body else sent[math.random(1, 1000)] = body end
  end
  return wrk.format("POST", wrk.path, headers, body)
end
