-- Neovim's own LSP client (headless) against `pl0 --lsp`, on a scratch file of a faulty program:
-- the diagnostics at their ranges, a hover with a line's code, a definition jump and a rename.
-- Run by nvim_test.sh: PL0_BINARY names the server, PL0_SOURCE the file, PL0_REPORT where the
-- transcript goes. Every wait is for the client's own result, bounded only against a hang.
local binary = assert(os.getenv('PL0_BINARY'))
local source = assert(os.getenv('PL0_SOURCE'))
local report_path = assert(os.getenv('PL0_REPORT'))
local bound = 20000

local lines = {}
local failures = 0
local function say(text) table.insert(lines, text) end
local function check(ok, what)
  if not ok then
    failures = failures + 1
    say('FAILED: ' .. what)
  end
end
local function finish()
  local f = io.open(report_path, 'w')
  f:write(table.concat(lines, '\n') .. '\n')
  f:close()
  vim.cmd(failures == 0 and 'qa!' or 'cq!')
end

local ok, err = pcall(function()
  vim.cmd('edit ' .. vim.fn.fnameescape(source))
  local buf = vim.api.nvim_get_current_buf()
  local client_id = vim.lsp.start_client({
    name = 'pl0',
    cmd = { binary, '--lsp' },
    root_dir = vim.fn.fnamemodify(source, ':h'),
  })
  check(client_id ~= nil, 'the client started')
  vim.lsp.buf_attach_client(buf, client_id)

  -- Diagnostics of the faulty program.
  check(vim.wait(bound, function() return #vim.diagnostic.get(buf) >= 3 end, 10),
        'diagnostics arrived')
  local diagnostics = vim.diagnostic.get(buf)
  table.sort(diagnostics, function(a, b)
    return a.lnum < b.lnum or (a.lnum == b.lnum and a.col < b.col)
  end)
  say('diagnostics:')
  local got = {}
  for _, d in ipairs(diagnostics) do
    local code = d.code or (d.user_data and d.user_data.lsp and d.user_data.lsp.code) or '?'
    local entry = string.format('%d:%d-%d:%d %s %s: %s', d.lnum, d.col, d.end_lnum, d.end_col,
      d.severity == vim.diagnostic.severity.ERROR and 'error' or 'warning', tostring(code),
      d.message)
    say('  ' .. entry)
    table.insert(got, string.format('%d:%d-%d:%d %s', d.lnum, d.col, d.end_lnum, d.end_col,
      tostring(code)))
  end
  local expected = { '5:11-5:12 24', '7:2-7:3 10', '7:2-7:3 capital_letter' }
  check(vim.deep_equal(got, expected),
        'diagnostics at ' .. table.concat(expected, ', ') .. '; got ' .. table.concat(got, ', '))

  -- Hover on `:=` of line 3: the code generated for the statement.
  local function request(method, params)
    local answers = vim.lsp.buf_request_sync(buf, method, params, bound)
    local answer = answers and answers[client_id]
    return answer and answer.result, answer and (answer.err or answer.error)
  end
  local hover = request('textDocument/hover', {
    textDocument = vim.lsp.util.make_text_document_params(buf),
    position = { line = 3, character = 4 },
  })
  local text = hover and hover.contents and hover.contents.value or ''
  say('hover at 3:4 (`:=` of `y := x * 2`):')
  for l in vim.gsplit(text, '\n') do say('  ' .. l) end
  check(text:find('LOD     1     3', 1, true) and text:find('OPR     0     4', 1, true) and
        text:find('STO     1     4', 1, true), 'the hover shows the statement\'s code')

  -- Definition: from `double` in `call double` to its declaration.
  vim.api.nvim_win_set_cursor(0, { 7, 8 })  -- line 6 (1-based 7), on `double`
  vim.lsp.buf.definition()
  check(vim.wait(bound, function() return vim.api.nvim_win_get_cursor(0)[1] == 3 end, 10),
        'the definition jump reached line 2')
  local cursor = vim.api.nvim_win_get_cursor(0)
  say(string.format('definition of `double` from 6:8: the cursor is at %d:%d', cursor[1] - 1,
    cursor[2]))
  check(cursor[1] == 3 and cursor[2] == 10, 'the jump went to `double` in its declaration')

  -- Rename `x` (declared on line 1) to `count`: its declaration and both uses.
  vim.api.nvim_win_set_cursor(0, { 2, 4 })
  vim.lsp.buf.rename('count')
  check(vim.wait(bound, function()
    return vim.api.nvim_buf_get_lines(buf, 1, 2, false)[1]:find('count', 1, true) ~= nil
  end, 10), 'the rename was applied')
  local after = vim.api.nvim_buf_get_lines(buf, 0, -1, false)
  say('after renaming `x` to `count`:')
  for _, l in ipairs(after) do say('  ' .. l) end
  check(after[2] == 'var count, y;' and after[4] == '  y := count * 2;' and
        after[6] == '  count := k + ;', 'every use of x was renamed')
  -- A rename to a reserved word is refused: the text stays as it is.
  local _, refused = request('textDocument/rename', {
    textDocument = vim.lsp.util.make_text_document_params(buf),
    position = { line = 1, character = 4 },
    newName = 'begin',
  })
  say('rename to `begin`: ' .. (refused and refused.message or 'accepted'))
  check(refused ~= nil, 'a rename to a reserved word is refused')

  vim.lsp.stop_client(client_id)
  vim.wait(bound, function() return vim.lsp.get_client_by_id(client_id) == nil end, 10)
end)
if not ok then
  failures = failures + 1
  say('FAILED: ' .. tostring(err))
end
finish()
