-- IQs that devices address to the push service's bare address go straight to
-- its logged-in client (the push sender), which plays the service. They are
-- taken before the router, which would refuse IQs with several children.
local filters = require "util.filters";
local jid_split = require "util.jid".split;

local function forward(stanza, session)
	if stanza.name ~= "iq" or not session.full_jid then return stanza; end
	local node, host, resource = jid_split(stanza.attr.to);
	if node ~= "push" or resource or not host then return stanza; end
	local service = prosody.bare_sessions[node.."@"..host];
	if not service then return stanza; end
	for _, target in pairs(service.sessions) do
		stanza.attr.from = session.full_jid;
		target.send(stanza);
		return nil;
	end
	return stanza;
end

local function add(session)
	if session.type == "c2s_unauthed" or session.type == "c2s" then
		filters.add_filter(session, "stanzas/in", forward);
	end
end

filters.add_filter_hook(add);
function module.unload()
	filters.remove_filter_hook(add);
end
